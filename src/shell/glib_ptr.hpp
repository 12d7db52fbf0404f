// Owning pointers for GLib's reference-counted and allocated values, so that every path out of a
// function lets go of them.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tolva {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace tolva
