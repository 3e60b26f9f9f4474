/*
 * Keeps the installed gate and its recognizer in one thread-local pair; ScopedMatchGate saves the
 * old pair, installs its own and puts the old one back when destroyed, so scopes nest.
 */
#include "platform/presidio_analyzer/match_gate.hpp"

#include "platform/presidio_analyzer/entity_recognizer.hpp"

namespace presidio_analyzer::detail {

namespace {

// The gate installed on this thread and the recognizer it is for (see ScopedMatchGate).
struct InstalledGate {
  const EntityRecognizer* recognizer = nullptr;
  MatchGate* gate = nullptr;
};
thread_local InstalledGate installed_gate;

}  // namespace

ScopedMatchGate::ScopedMatchGate(const EntityRecognizer& recognizer, MatchGate& gate) noexcept
    : previous_recognizer_(installed_gate.recognizer), previous_gate_(installed_gate.gate) {
  installed_gate = {&recognizer, &gate};
}

ScopedMatchGate::~ScopedMatchGate() { installed_gate = {previous_recognizer_, previous_gate_}; }

MatchGate* match_gate_for(const EntityRecognizer& recognizer) noexcept {
  // Compares addresses, so any other recognizer object gets nullptr, even while a gate is
  // installed.
  return installed_gate.recognizer == &recognizer ? installed_gate.gate : nullptr;
}

MatchGateUse match_gate_use_of(const EntityRecognizer& recognizer) noexcept {
  return recognizer.match_gate_use();
}

}  // namespace presidio_analyzer::detail
