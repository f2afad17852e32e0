// Owns one GObject reference.
#pragma once

#include <glib-object.h>

#include <memory>

namespace qwibit {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Takes over a full reference (what a *_new() call returns); floating
// references of widgets are not meant for it.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace qwibit
