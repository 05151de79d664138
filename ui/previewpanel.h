// The window's parts for the preview: the "Preview" button beside the main
// buttons, the list of previewed airports with a "Show" button each, and the
// panel that draws one airport as the pass sees it (the geometry of
// pass/picture.h, drawn with ImGui's draw list: drag to pan, wheel to zoom,
// Escape or the close box to close).
//
// Call drawPreviewButton right after the main buttons (same line),
// drawPreviewList below them, and drawAirportPanel once per frame after the
// main window has ended. Main thread only; nothing fails.
#pragma once

#include <string>

// reason: why the button is off, shown when the pointer rests on it.
void drawPreviewButton(bool enabled, const std::string& reason);
// The list's height: as much as it wants (up to four and a half rows), or
// the least that still shows its close button and one row; 0 when there is
// no list. Called once per frame before drawPreviewList, which draws it at
// the height the layout gives it.
float previewListHeight(bool oneRow);
void drawPreviewList(bool busy, float height);
void drawAirportPanel();

// Closes the list and the picture: called when the user starts what changes
// what they showed (a pass, a restore, another folder, a pick). The next
// preview opens the list again.
void hidePreviewList();

// An Escape key press, as the window's key callback sees it. A press and its
// release that reach the loop between two frames never show as a pressed
// key to this ImGui version, so the panel also takes the press from here.
void notePanelEscape();
// The Escape press for a popup drawn before the panel, which then does not
// see it; false when there was none this frame.
bool takeEscape();
