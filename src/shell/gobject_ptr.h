// Owns one GObject reference.
#pragma once

#include <glib-object.h>

#include "common/handle.h"

namespace qwibit {

// Takes over a full reference (what a *_new() call returns); floating
// references of widgets are not meant for it.
template <class T>
using GObjectPtr = Handle<T, g_object_unref>;

}  // namespace qwibit
