/* A stand-in for the companion web-view library. It shows nothing: it writes
   the arguments it was called with to "webview_call.txt" in the application
   folder it is given, answers the number found in "webview_result.txt" there
   (1 when that file is absent), and notes "unloaded" in the same record when
   the library is unloaded. Built a second time without its export. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "webview/orvane_webview.h"

static char g_record[4096];

static const char* Shown(const char* s) { return s ? s : "<null>"; }

#ifdef FAKE_WITHOUT_EXPORT
#define FAKE_ENTRY fake_run_webview_misnamed
#else
#define FAKE_ENTRY orvane_run_webview2
#endif

ORVANE_WEBVIEW_API int32_t FAKE_ENTRY(const char* title, const char* url, int32_t width, int32_t height,
                                      const char* app_folder, const char* icon_path) {
  const char* folder = app_folder ? app_folder : "./";
  snprintf(g_record, sizeof g_record, "%swebview_call.txt", folder);
  FILE* out = fopen(g_record, "a");
  if (out) {
    fprintf(out, "title=%s\nurl=%s\nwidth=%d\nheight=%d\nfolder=%s\nicon=%s\n", Shown(title), Shown(url), (int)width,
            (int)height, Shown(app_folder), Shown(icon_path));
    fclose(out);
  }
  char resultPath[4096];
  snprintf(resultPath, sizeof resultPath, "%swebview_result.txt", folder);
  int32_t result = 1;
  FILE* in = fopen(resultPath, "r");
  if (in) {
    int value = 1;
    if (fscanf(in, "%d", &value) == 1) result = value;
    fclose(in);
  }
  return result;
}

__attribute__((destructor)) static void NoteUnloaded(void) {
  if (!g_record[0]) return;
  FILE* out = fopen(g_record, "a");
  if (out) {
    fputs("unloaded\n", out);
    fclose(out);
  }
}
