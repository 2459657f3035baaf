#pragma once

// A sample catalogue for pictures and tests of the media screens: the phone
// with a camera roll, two albums, videos and songs; a media server (device
// 5) with photos, a video and songs; the phone's scan marked finished; phone
// pictures drawn as coloured tiles.

#include <filesystem>
#include <string>

namespace uishot {

constexpr int kSampleServerId = 5;
constexpr const char* kSampleServerName = "客厅的媒体服务器";

// A fresh home under the temporary folder (the application's files go there).
std::filesystem::path useTemporaryHome();
// Phone rows: `photos` photos in the camera roll, 3 in album "旅行", 2 in
// "家人", 4 videos and 6 songs; the server's rows; the server registered.
void fillMediaSample(int photos = 16);
// Marks the phone's scan finished (no library is read).
void markPhoneScanFinished();
// Phone thumbnails as coloured tiles (no photo files needed).
void useTilePictures();

}  // namespace uishot
