#pragma once
// WebView2.h includes "EventToken.h"; mingw-w64 ships the same declaration
// of EventRegistrationToken as <eventtoken.h>, in lower case.
#include <eventtoken.h>
