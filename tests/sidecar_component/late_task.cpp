// brivane-late-task: a process whose last work, run as it ends (after the clean-up handlers that
// libraries register with atexit), uses OpenSSL as a command task still at work then does (an
// update check, a download's verification). The start-up set-up of the transfer libraries keeps
// OpenSSL's state to the very end: the process ends with 0, not killed.
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdlib>

#include "sidecar_component/http_client.h"

namespace {

void late_task() {
  const char data[] = "late";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, sizeof data - 1, digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) std::_Exit(3);
  (void)ERR_reason_error_string(ERR_PACK(ERR_LIB_SYS, 0, 2));
  std::_Exit(0);
}

}  // namespace

int main() {
  std::atexit(late_task);  // registered before the libraries' own: it runs after them
  brivane::component::init_transfer_libraries();
  return 0;
}
