#pragma once

// The media engine: everything that turns a file and a range into an ffmpeg run.
#include "export_commands.h"
#include "export_plan.h"
#include "export_progress.h"
#include "ffmpeg_job.h"
#include "file_names.h"
#include "media_probe.h"
#include "number_text.h"
#include "publish.h"
#include "result_check.h"
#include "timecode.h"
