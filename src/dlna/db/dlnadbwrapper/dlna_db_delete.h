#pragma once

// Object deletion with its references, counters, LastDel and ChangedClass.

#include <cstdint>

#include "common/dlna_type.h"

// Deletes one object, every reference to it, its extension rows and the music
// album, genre and artist containers it leaves empty. All or nothing: a failure
// leaves rows, counters and the event lists as they were. 0 or 1.
DlnaRetCode DlnaDBDmsDeleteFile(int32_t objectId);

// Tells references, plain containers and items apart: a reference only sets
// *isReference; otherwise *isItem and the update id are written. 0 or 1.
DlnaRetCode DlnaDmsDBGetObjUpdateId(int32_t objectId, uint32_t* updateId, int32_t* isReference, int32_t* isItem);
