/* The call contract of the companion web-view library: the file
   "orvane_webview.so" beside the executable, exporting orvane_run_webview2.
   Shared by the window host (the caller) and the library itself. */
#ifndef ORVANE_WEBVIEW_H
#define ORVANE_WEBVIEW_H
#include <stdint.h>

#if defined(__GNUC__)
#define ORVANE_WEBVIEW_API __attribute__((visibility("default")))
#else
#define ORVANE_WEBVIEW_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Shows `url` in a window titled `title`, `width` x `height` pixels, with the
   icon file `icon_path` ("" for none), and returns only after the user has
   closed it. `app_folder` is the executable's folder with its trailing "/".
   Every text is NUL-terminated UTF-8 and never a null pointer. Returns 1 when
   the window was shown and has been closed, anything else when it was not
   shown (no display, no web view runtime). */
ORVANE_WEBVIEW_API int32_t orvane_run_webview2(const char* title, const char* url, int32_t width, int32_t height,
                                               const char* app_folder, const char* icon_path);

typedef int32_t (*orvane_run_webview2_fn)(const char* title, const char* url, int32_t width, int32_t height,
                                          const char* app_folder, const char* icon_path);

#ifdef __cplusplus
}
#endif

#define ORVANE_WEBVIEW_FILE "orvane_webview.so"
#define ORVANE_WEBVIEW_EXPORT "orvane_run_webview2"

#endif
