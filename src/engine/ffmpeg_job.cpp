#include "ffmpeg_service.h"
