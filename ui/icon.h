// The window's icon, from the project's SVG rendered to a few PNG sizes at
// build time and compiled into the launcher, so the task bar and the window
// switcher show the launcher's own picture.
#pragma once

struct GLFWwindow;

struct EmbeddedPng {
  const unsigned char* data;
  int size;
};
// The PNGs, smallest first; generated at build time (none without them).
extern const EmbeddedPng kIconPngs[];
extern const int kIconPngCount;

// Sets every size that decodes; false when none did (or the build had no
// icon), and the window keeps the desktop's generic one.
[[nodiscard]] bool setWindowIcon(GLFWwindow* win);
