// Trading a sign-in authorization code for tokens at the account server's token endpoint.
//
// Only https endpoints are posted to (plain http only to a loopback host), redirects are
// not followed and certificates are checked. The code, the verifier and the tokens are
// never logged. An answer larger than 1 MiB is not read further and fails with "[NETWORK]
// Read token response failed: the answer is larger than 1048576 bytes". Failure texts carry the codes "[PARAM]",
// "[NETWORK]", "[HTTP]" and "[PARSE]".
//
// Threads: blocking; each call uses its own HTTP client and shares nothing.
#pragma once

#include <chrono>

#include "base/result.h"
#include "ipc/command_records.h"

namespace nolu::commands {

struct TokenExchangeOptions {
  std::chrono::milliseconds time_limit{30'000};  // the whole request, reply included
};

Result<ipc::AuthTokenResponse> exchange_authorization_code(ipc::AuthExchangeCodeInput input,
                                                           const TokenExchangeOptions& options = {});

// "NNN Reason Phrase", or "NNN <unknown status code>" for a number without a phrase.
std::string http_status_text(long status);

}  // namespace nolu::commands
