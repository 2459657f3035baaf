#pragma once

// The plain functions the DLNA stack calls through its callback slots. Each
// checks what the stack handed over, converts it, and forwards it to
// DLNACallBackCommon, DLNACallBackDiscovery or DLNACallBackPlayControl on the
// calling stack thread. DLNARegisterAllCallbacks() fills every slot.

#include <cstdint>

#include "common/dlna_type.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_callbacks.h"

// Controller slots 0 to 4.
int DlnaDmpDeviceUpInd(int devType, uint32_t deviceId, const char* name, uint32_t nameLen,
                       DlnaDmpDeviceUploadS* info);
int DlnaDmpDeviceDownInd(uint32_t deviceId, void* reserved);
int DlnaDmpBrowseResultInd(uint32_t deviceId, const char* didl, uint32_t len,
                           DlnaBrowseIndFlags* flags);
int DlnaDmcSyncMute(uint32_t deviceId, uint32_t instanceId, int channel, int mute, void* reserved);
int DlnaDmcSyncVolume(uint32_t deviceId, uint32_t instanceId, int channel, int volume,
                      void* reserved);

// Renderer slots 0 to 4 (dormant: the renderer role never runs).
int DlnaDmrSetMediaUri(int instanceId, DlnaStringS uri, void* r1, DlnaStringS metadata, void* r2);
int DlnaDmrPlayInd(int instanceId, DlnaStringS speed, void* reserved);
int DlnaDmrPauseInd(int instanceId, void* reserved);
int DlnaDmrStopInd(int instanceId, void* reserved);
int DlnaDmrSeekInd(int instanceId, int seekMode, int targetType, DlnaSeekTarget* target,
                   void* reserved);

// Renderer slots 16 to 22: the host's file access.
void* DlnaIosFileOpen(const char* path);
void DlnaIosFileClose(void* handle);
int DlnaIosFileRead(void* handle, char* buffer, uint32_t length);
int64_t DlnaIosFileSeek(void* handle, int64_t offset, int whence);
int64_t getDlnaIosFileSize(const char* path);
DlnaStringS* getDlnaIosFileExtension(const char* path);
DlnaStringS* getDlnaIosFileTitle(const char* path);

// Media-server slots 23 to 25.
int DlnaDmsPhotoCompressInd(const char* path, char* compressedPath);
int DlnaDmsSetWebServerOpenPhotoInd(const char* path, char* compressedPath);
int DlnaDmsNotifyCompressedPhotoStreamCloseInd(const char* path);

// System slot 0.
int DlnaGetIPAndMAC(int* ipCategory, DlnaStringS* ip, DlnaStringS* mac, DlnaStringS* broadcast);

// Registers every slot, in the order the stack's start expects, through the
// stack's registration calls (tests pass their own to see the order).
struct DLNACallbackRegistrar {
  DlnaRetCode (*dmc)(int slot, void* fn);
  DlnaRetCode (*dmr)(int slot, void* fn);
  DlnaRetCode (*dms)(int slot, void* fn);
  DlnaRetCode (*sys)(int slot, void* fn);
};
DLNACallbackRegistrar DLNAStackRegistrar();
void DLNARegisterAllCallbacks(const DLNACallbackRegistrar& registrar = DLNAStackRegistrar());

// Size of the stack's buffers for the compressed-photo path and the addresses.
constexpr unsigned kDlnaCompressedPathBuffer = 1024;
constexpr unsigned kDlnaIpBuffer = 22;
constexpr unsigned kDlnaMacBuffer = 40;
