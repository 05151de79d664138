/*
 * Decodes each embedded PNG to RGBA and passes all that decode to GLFW as the window's icon set;
 * without TL_HAVE_ICON it only returns false.
 */
#include "ui/icon.h"

#include <GLFW/glfw3.h>

#include <vector>

#ifdef TL_HAVE_ICON
#include <stb_image.h>

bool setWindowIcon(GLFWwindow* win) {
  std::vector<GLFWimage> images;
  std::vector<unsigned char*> pixels;
  for (int i = 0; i < kIconPngCount; ++i) {
    int w = 0, h = 0, n = 0;
    // Asking for 4 channels gives the RGBA layout GLFWimage expects, whatever the PNG stores.
    unsigned char* p = stbi_load_from_memory(kIconPngs[i].data, kIconPngs[i].size, &w, &h, &n, 4);
    if (!p) continue;
    pixels.push_back(p);
    images.push_back(GLFWimage{w, h, p});
  }
  if (!images.empty()) glfwSetWindowIcon(win, int(images.size()), images.data());  // GLFW copies them
  for (unsigned char* p : pixels) stbi_image_free(p);
  return !images.empty();
}
#else
bool setWindowIcon(GLFWwindow*) { return false; }
#endif
