/*
 * Checks what a click on the panel does, by calling handleClick at the centre of a rectangle taken
 * from the panel's own geometry, so the tests hold no coordinates. Each test compares both the
 * returned outcome and the state left in app(), since a click may report one without changing the
 * other. Steps within a test build on each other, so their order matters.
 */
#include "app/panel_clicks.hpp"

#include <gtest/gtest.h>

#include "support/app_fixture.hpp"
#include "ui/panel/geometry.hpp"

namespace qelt {
namespace {

using PanelClicks = test::FreshApp;

TEST_F(PanelClicks, LocalClicksToggleTheSelection) {
  game(1);
  app().candidates.cells = {cell(0), cell(5)};
  int x, y;
  center(CandidateRect(0, 5), x, y);
  EXPECT_EQ(handleClick(x, y).kind, ClickOutcome::Selection);
  EXPECT_EQ(app().selectedTarget, 5);
  // The same point again: a second click on the selected cell clears the selection.
  EXPECT_EQ(handleClick(x, y).kind, ClickOutcome::Selection);
  EXPECT_EQ(app().selectedTarget, kTargetNone);
  center(TileRect(0, 0), x, y);
  // Another target replaces the selection directly, with no need to clear the old one first.
  handleClick(x, y);
  EXPECT_EQ(app().selectedTarget, kTargetRandom);
  center(TileRect(0, 2), x, y);
  handleClick(x, y);
  EXPECT_EQ(app().selectedTarget, kTargetSkin);
  center(CandidateRect(0, 2), x, y);  // no cell there
  EXPECT_EQ(handleClick(x, y).kind, ClickOutcome::None);
  // A click on an empty place must leave the earlier choice standing, not clear it.
  EXPECT_EQ(app().selectedTarget, kTargetSkin);
}

TEST_F(PanelClicks, OnlyAClickThatChangesTheSelectionEndsAHintedOne) {
  game(1);
  app().candidates.cells = {cell(0), cell(5)};
  app().selectedTarget = 5;
  // Marks the selection as made by a hint, as opposed to a click, so the test can see which click
  // takes the mark away.
  app().selectionFromHint = true;
  int x, y;
  center(CandidateRect(0, 2), x, y);  // an empty place in the local row
  EXPECT_EQ(handleClick(x, y).kind, ClickOutcome::None);
  EXPECT_EQ(app().selectedTarget, 5);
  EXPECT_TRUE(app().selectionFromHint);
  center(CandidateRect(0, 0), x, y);
  EXPECT_EQ(handleClick(x, y).kind, ClickOutcome::Selection);
  EXPECT_EQ(app().selectedTarget, 0);
  EXPECT_FALSE(app().selectionFromHint);
}

TEST_F(PanelClicks, MenuClicksAndConfirmedPicks) {
  game(1);
  app().candidates.cells = {cell(0)};
  int x, y;
  center(MenuButtonRect(), x, y);
  EXPECT_EQ(handleClick(x, y).kind, ClickOutcome::MenuToggled);
  EXPECT_TRUE(app().menuOpen);
  center(MenuItemRect(4), x, y);
  ClickOutcome out = handleClick(x, y);
  EXPECT_EQ(out.kind, ClickOutcome::MenuItem);
  EXPECT_EQ(out.menuItem, 4);
  // Set by hand because choosing the menu item has just closed the menu.
  EXPECT_FALSE(app().menuOpen);
  // A click elsewhere closes the menu and still counts as a panel click.
  app().menuOpen = true;
  center(CandidateRect(0, 0), x, y);
  out = handleClick(x, y);
  EXPECT_TRUE(out.menuClosed);
  EXPECT_EQ(out.kind, ClickOutcome::Selection);
  // Once the local pick is confirmed, clicks on the rows do nothing.
  app().session.players[0].heroId = 0x48706C61;
  // Cleared so that a click that still worked would show: it would select cell 0, whereas from a
  // selected cell 0 it would toggle back to none and look right.
  app().selectedTarget = kTargetNone;
  EXPECT_EQ(handleClick(x, y).kind, ClickOutcome::None);
  EXPECT_EQ(app().selectedTarget, kTargetNone);
  // The close box must keep working after the pick is confirmed.
  center(closeBoxRect(), x, y);
  EXPECT_EQ(handleClick(x, y).kind, ClickOutcome::Close);
}

}  // namespace
}  // namespace qelt
