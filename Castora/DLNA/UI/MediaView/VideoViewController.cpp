/*
 * Gives the video list its localized empty-list tip.
 */
#include "Castora/DLNA/UI/MediaView/VideoViewController.h"

#include "platform/foundation/LocalizedStrings.h"

std::string VideoViewController::getNoDataTiptext() { return platform::localized("NO_VIDEO"); }
