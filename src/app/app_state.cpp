/*
 * Keeps one shared AppState with internal linkage, so other files reach it through app().
 */
#include "app/app_state.hpp"

namespace qelt {
namespace {
AppState theApp;
}
AppState& app() { return theApp; }
}  // namespace qelt
