// How a job's end reaches the window thread: exactly one call, last.
#pragma once

#include <string>

#include "install/job.h"

void reportJobFailure(const std::u16string& text);
void reportJobSuccess();
// The one or the other, as the job ended.
void reportJobOutcome(const JobOutcome& outcome);
