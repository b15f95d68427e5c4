#pragma once

// All stream property readers of the tag engine.
#include "tags/streams/AacFile.h"
#include "tags/streams/CdaTrack.h"
#include "tags/streams/Monkey.h"
#include "tags/streams/MpegAudio.h"
#include "tags/streams/MpegPlus.h"
#include "tags/streams/StreamSource.h"
#include "tags/streams/TagBounds.h"
#include "tags/streams/WavFile.h"
#include "tags/streams/WavPackFile.h"
