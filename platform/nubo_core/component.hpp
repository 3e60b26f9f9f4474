// The pipeline-component base: analyzers and anonymizers derive from `Component` and mark their
// main entry point (`execute`) with NUBO_CORE_MAIN, so readers and tools find it.
//
//   class MyAnalyzer : public nubo_core::Component {
//    public:
//     NUBO_CORE_MAIN asio::awaitable<Result> execute(nubo_core::Kwargs kwargs);
//   };
#pragma once

#include "platform/nubo_core/kwargs.hpp"

// Marks a component's main entry point. Expands to nothing: the mark documents the entry point
// and is searchable, but changes no behaviour.
#define NUBO_CORE_MAIN

namespace nubo_core {

// Base class of pipeline components. Holds no state; derived classes say their own
// thread-safety.
class Component {
 public:
  virtual ~Component() = default;

 protected:
  Component() = default;
  Component(const Component&) = default;
  Component& operator=(const Component&) = default;
};

}  // namespace nubo_core
