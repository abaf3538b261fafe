#pragma once
// The record list that every category engine keeps. Records are pooled in
// blocks (chunk_pool.h) and never move once made, so the pointers the browser
// keeps stay valid until the next run, Reset or the engine's end; the list
// gives them by index in constant time.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "base_serial.h"
#include "chunk_pool.h"
#include "recover_base.h"

template <class Chunk, class Base = IRecoverBase>
class TRecoverItems : public Base {
public:
    quint64 GetItemCount() override { return m_items.size(); }

    IDataChunk* GetItem(quint64 index) override
    {
        return index < m_items.size() ? m_items[static_cast<size_t>(index)] : nullptr;
    }

    void Reset() override
    {
        IRecoverBase::Reset();
        m_items.clear();
    }

protected:
    // One text property of a record: its name in the export and the field holding it.
    using TextField = std::pair<const char*, std::string Chunk::*>;
    using PoolField = std::pair<const char*, PoolText Chunk::*>;

    // Writes the ticked records as the "Item"s of one category, each field as
    // a text property in the order given.
    void SerialTicked(IBaseSerial* serial, const char* category, std::initializer_list<TextField> fields) const
    {
        serialTicked(serial, category, fields);
    }
    void SerialTicked(IBaseSerial* serial, const char* category, std::initializer_list<PoolField> fields) const
    {
        serialTicked(serial, category, fields);
    }

    // One row of a query as a new record, filled column by column by the
    // engine; gives 1 (the query ends) once a stop was asked.
    template <class Engine>
    static int TakeRow(void* context, int count, char** values, char** names,
                       void (Engine::*fill)(Chunk& chunk, std::string_view column, const char* text))
    {
        auto* self = static_cast<Engine*>(context);
        if (!self)
            return 0;
        if (self->StopTest())
            return 1;
        Chunk* chunk = self->NewChunk();
        for (int i = 0; i < count; ++i) {
            if (values[i] && names[i])
                (self->*fill)(*chunk, names[i], values[i]);
        }
        self->AddChunk(chunk);
        return 0;
    }

    // A new record owned by this engine at the end of the list: not ticked,
    // not deleted, texts empty. It is reported by AddChunk once filled.
    Chunk* NewChunk()
    {
        Chunk* chunk = m_items.add();
        chunk->owner = this;
        return chunk;
    }

    // Reports a record made by NewChunk.
    void AddChunk(Chunk* chunk) { this->ReportChunk(chunk); }

    TChunkPool<Chunk> m_items;

private:
    template <class Field>
    void serialTicked(IBaseSerial* serial, const char* category, std::initializer_list<Field> fields) const
    {
        if (!serial)
            return;
        serial->WriteItemBegin(category, -1);
        for (size_t i = 0; i < m_items.size(); ++i) {
            const Chunk* item = m_items[i];
            if (!item->checked)
                continue;
            serial->WriteItemBegin("Item", -1);
            for (const Field& field : fields)
                serial->WriteString_Property(field.first, ((*item).*(field.second)).c_str());
            serial->WriteItemEnd();
        }
        serial->WriteItemEnd();
    }
};
