// How a job worker hands its outcome to the window thread: exactly one call, last.
#pragma once

#include <string>

void reportJobFailure(const std::u16string& text);
void reportJobSuccess();
