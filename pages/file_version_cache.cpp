/*
 * Sets one field per kind of source, leaving the other at its default for the comparison.
 */
#include "pages/file_version_cache.h"

#include "pages/page_store.h"

namespace nivo {

FileVersion version_of(const PageSource& source) {
  FileVersion version;
  if (source.file.descriptor.valid())
    version.stamp = source.file.stamp;
  else
    version.bundle_bytes = source.bundle_bytes.data();
  return version;
}

}  // namespace nivo
