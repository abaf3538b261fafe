#pragma once
// Messages of sms.db in both of its layouts: the older one with the address in
// the message table, the newer one with a handle table.
#include <map>
#include <string>

#include "call_recover.h"

class CMessageWrapper : public CContactWrapper {
protected:
    void ParsePhone(const char* path);
    static int sqlite3_callback_messages(void* context, int count, char** values, char** names);

    std::map<int, std::string> m_phones;
};

struct MessageChunk : IDataChunk {
    PoolText name;
    PoolText datetime;
    PoolText phoneNumber;
    PoolText contents;
    PoolText recipients;
    PoolText type;
};

class CMessageRecover : public TRecoverItems<MessageChunk, CMessageWrapper> {
public:
    ~CMessageRecover() override;
    RecoverType type() override { return RT_MESSAGE; }
    quint64 CalcCount(const char* path) override;
    using IRecoverBase::CalcCount;
    void Serial(IBaseSerial* serial) override;
    void DeSerial(IBaseSerial* serial) override;

    // The layout of the last run: 1 older, 2 newer.
    int Mode() const { return m_mode; }

    static std::string ExplainGenre(const std::string& flags);
    void ExplainPhone(std::string& address);

protected:
    void OnExecute() override;

private:
    static int sqlite3_callback(void* context, int count, char** values, char** names);
    static int count_callback(void* context, int count, char** values, char** names);
    void FillColumn(MessageChunk& chunk, std::string_view column, const char* text);
    // Reads the message table in whichever layout the database at `path`
    // has; a failure is told and marks the read. Gives the rows handed over.
    quint64 ReadMessages(sqlite3* db, const std::string& path, RowCallback callback);
};
