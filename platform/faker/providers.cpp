/*
 * Returns the Faker a provider was added to, refusing before it was added.
 */
#include "platform/faker/providers.hpp"

#include <stdexcept>

namespace nubo_faker {

Faker& BaseProvider::generator() const {
  if (generator_ == nullptr) {
    throw std::logic_error("provider has not been added to a Faker");
  }
  return *generator_;
}

}  // namespace nubo_faker
