// The background picture and the window icon, linked into the Linux program as they
// lie in resources/ (the Windows program carries them as resources of its .rc file).
// WL_RESOURCES_DIR is set for this file by cmake/render.cmake.
#ifndef WL_RESOURCES_DIR
#error "WL_RESOURCES_DIR must name the resources folder"
#endif

asm(".section .rodata\n"
    ".global wl_background_jpeg\n"
    ".global wl_background_jpeg_end\n"
    ".balign 16\n"
    "wl_background_jpeg:\n"
    ".incbin \"" WL_RESOURCES_DIR "/background.jpg\"\n"
    "wl_background_jpeg_end:\n"
    ".global wl_window_icon_png\n"
    ".global wl_window_icon_png_end\n"
    ".balign 16\n"
    "wl_window_icon_png:\n"
    ".incbin \"" WL_RESOURCES_DIR "/launcher-256.png\"\n"
    "wl_window_icon_png_end:\n"
    ".previous\n");
