#include "platform/faker/providers.hpp"

#include <stdexcept>

namespace faker {

Faker& BaseProvider::generator() const {
  if (generator_ == nullptr) {
    throw std::logic_error("provider has not been added to a Faker");
  }
  return *generator_;
}

}  // namespace faker
