/*
 * Declares two engines that read one database each and keep one record per joined row. CalcCount()
 * counts without filling the list, while OnExecute() clears it and passes each row through the
 * static callback to FillColumn(). Serial() then writes the records out.
 */
#pragma once
// The address book (one record per stored value of a person) and the notes.
#include <string>

#include "recover_items.h"

// The fields point into the engine's text pool, or at a literal for `type`, so a copied record is
// valid only until the list is cleared.
struct ContactChunk : IDataChunk {
    PoolText id;
    PoolText name;
    PoolText phoneNumber;
    PoolText type;
};

class CContactRecover : public TRecoverItems<ContactChunk> {
public:
    ~CContactRecover() override;
    RecoverType type() override { return RT_CONTACT; }
    // This override hides the base overloads of the same name; the using-declaration brings back
    // the one OnExecute() calls with a handle.
    quint64 CalcCount(const char* path) override;
    using IRecoverBase::CalcCount;
    void Serial(IBaseSerial* serial) override;
    void DeSerial(IBaseSerial* serial) override;

    static std::string ExplainGenre(const std::string& label);

protected:
    void OnExecute() override;

private:
    static int sqlite3_callback(void* context, int count, char** values, char** names);
    void FillColumn(ContactChunk& chunk, std::string_view column, const char* text);
};

struct NoteChunk : IDataChunk {
    PoolText id;
    PoolText datetime;
    PoolText title;
    PoolText contents;
};

class CNoteRecover : public TRecoverItems<NoteChunk> {
public:
    ~CNoteRecover() override;
    RecoverType type() override { return RT_NOTE; }
    quint64 CalcCount(const char* path) override;
    using IRecoverBase::CalcCount;
    void Serial(IBaseSerial* serial) override;
    void DeSerial(IBaseSerial* serial) override;

protected:
    void OnExecute() override;

private:
    static int sqlite3_callback(void* context, int count, char** values, char** names);
    void FillColumn(NoteChunk& chunk, std::string_view column, const char* text);
};
