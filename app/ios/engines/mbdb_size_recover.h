#pragma once
// The counting pass behind the backup page's category counts: seven database
// counts, one walk of Manifest.mbdb for three media categories and the images
// of the backup folder, in one run on its own worker.
#include <array>
#include <atomic>
#include <string>

#include "mbdb_codec.h"
#include "photo_recover.h"

class CMbdbSizeRecover final : public CPhotoRecover {
public:
    CMbdbSizeRecover() = default;
    ~CMbdbSizeRecover() override;

    static int mbdb_callback(quint64 position, quint64 size, const char* domain, const char* path, void* user);
    // The checked walk's callback: each file once, with its record.
    static int record_callback(const MbdbRecord& record, void* user);

    // How much of a database category the last run could count: set before
    // its size report, so it can be read when the report arrives.
    ReadOutcome OutcomeOf(RecoverType type) const;

protected:
    void OnExecute() override;

private:
    void Progress(quint64 process);
    // Steps 1 to 7; false when a stop was seen.
    bool CountDatabases(const std::string& folder);
    int TakeRecord(const MbdbRecord& record);

    quint64 m_attachmentCount = 0;
    quint64 m_cameraRollCount = 0;
    quint64 m_voiceMemoCount = 0;
    std::array<std::atomic<ReadOutcome>, RT_COUNTING> m_outcomes{};
};
