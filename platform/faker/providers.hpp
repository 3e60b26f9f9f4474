// The base of fake-value providers: a provider offers named generators that a Faker answers by
// name once the provider has been added to it.
//
//   class GreetingProvider : public nubo_faker::BaseProvider {
//    public:
//     nubo_faker::NamedGenerators generators() override {
//       return {{"greeting", [this](const nubo_faker::Args&) {
//         return "Hello " + generator().first_name();
//       }}};
//     }
//   };
//   nubo_faker::Faker fake;
//   fake.add_provider<GreetingProvider>();
//   fake.call("greeting");  // "Hello Maya"
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace nubo_faker {

class Faker;

// Positional text arguments of a generator called by name.
using Args = std::vector<std::string>;

// A generator called by name: takes positional text arguments, returns a fake value.
using GeneratorFn = std::function<std::string(const Args&)>;

// Generators by name, as a provider lists them.
using NamedGenerators = std::vector<std::pair<std::string, GeneratorFn>>;

// Base of every provider. A provider instance belongs to at most one Faker, which sets
// `generator()` when the provider is added and keeps the provider alive as long as itself.
// A provider shares the thread-safety of its Faker (none: use from one thread at a time).
class BaseProvider {
 public:
  BaseProvider() = default;
  BaseProvider(const BaseProvider&) = delete;
  BaseProvider& operator=(const BaseProvider&) = delete;
  virtual ~BaseProvider() = default;

  // Returns the generators this provider adds. Called once, by Faker::add_provider, after
  // `generator()` is set; the functions may capture `this`.
  virtual NamedGenerators generators() = 0;

  // Returns the Faker this provider was added to; throws std::logic_error before it was added.
  Faker& generator() const;

 private:
  friend class Faker;
  Faker* generator_ = nullptr;
};

}  // namespace nubo_faker
