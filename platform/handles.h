// Opaque handles the portable core keeps but never looks into. Each backend defines
// the structs in its own files.
#pragma once

namespace platform {

struct Font;         // a created font
struct Image;        // a decoded or created bitmap
struct CachedImage;  // a bitmap prepared for fast copies to the window
using WindowHandle = void*;  // the launcher window, as the backend knows it
using NativeHandle = void*;  // a drawing target of the backend: the window's, a back buffer's

}  // namespace platform
