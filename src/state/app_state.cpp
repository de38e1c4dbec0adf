/*
 * Swaps which state app() returns through an unowned, unlocked pointer that is never null.
 */
#include "state/app_state.hpp"

namespace qelt {
namespace {
AppState staticApp;
AppState* currentApp = &staticApp;
}  // namespace

AppState& app() { return *currentApp; }

AppState* setCurrentApp(AppState* state) {
  AppState* previous = currentApp;
  currentApp = state ? state : &staticApp;
  return previous;
}

}  // namespace qelt
