// The launcher's one network operation: a blocking GET of one URL into memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Called with the total number of body bytes received so far; may be empty.
using ProgressCallback = std::function<void(uint64_t)>;

// HTTPS to any host, plain HTTP only to "127.0.0.1". True only for a final status 200
// whose whole body fit within maxBytes. body is emptied first; on failure it holds what
// was appended before the failure.
bool httpGet(const std::u16string& url, uint64_t maxBytes, std::vector<uint8_t>& body,
             const ProgressCallback& progress);
