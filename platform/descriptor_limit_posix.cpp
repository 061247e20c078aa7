/*
 * Raising the soft limit up to the hard one needs no privileges; failure leaves it unchanged.
 */
#include "platform/descriptor_limit.h"

#include <sys/resource.h>

namespace nivo {

void raise_descriptor_limit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

}  // namespace nivo
