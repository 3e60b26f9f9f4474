// Uses the installed nubo_privacy package the way another project would.
#include <iostream>

#include "nubo_privacy/exceptions.hpp"

int main() {
  nubo_privacy::InvalidInputError error;
  std::cout << "consumer: " << error.code() << "\n";
  return 0;
}
