// Opaque handles the portable core keeps but never looks into. Each backend defines
// the structs in its own files.
#pragma once

namespace platform {

struct Font;         // a created font (GDI+ font / pango font description)
struct Image;        // a decoded bitmap (GDI+ bitmap / cairo image surface)
struct CachedImage;  // a bitmap prepared for fast copies to the window
using WindowHandle = void*;  // HWND / GtkWindow*
using NativeHandle = void*;  // HDC, HBITMAP and the like

}  // namespace platform
