// The window's fonts: the X-Plane folder's Roboto when there is one, a
// system font merged in for what it lacks, and for any other character the
// window shows (a path or a pack name in Chinese, a symbol) whichever
// installed font fontconfig finds for it. The atlas holds only Latin-1 and
// the characters the window has actually been asked to draw, so it stays
// small; '?' is drawn only where no installed font has the character.
//
// Main thread only. wantGlyphs() is called while drawing with every text
// from outside; the frame loop checks fontsStale() after the frame and then
// rebuilds with buildFonts() (never in the middle of a frame).
#pragma once

#include <string>

struct ImFont;

// Notes the characters of `text` (UTF-8) the atlas must have.
void wantGlyphs(const std::string& text);

// Characters were asked for since the last build that it did not try.
bool fontsStale();

// Clears the atlas and adds the fonts at `scale` times their normal pixel
// sizes (17 and 22) with every character asked for so far. `root` is the
// X-Plane folder known at start-up (may be empty). Returns the heading
// font, null when there is none. The renderer's font texture must be made
// again afterwards.
ImFont* buildFonts(const std::string& root, float scale);
