#pragma once
// Calendar events and reminders of Calendar.sqlitedb (CalendarItem, or the
// older Event table for events).
#include <string>

#include "recover_items.h"

struct CalendarChunk : IDataChunk {
    std::string title;
    std::string location;
    std::string description;
    std::string startDatetime;
    std::string endDatetime;
    std::string status;
    std::string area;
    std::string allday;
    std::string url;
};

class CCalendarRecover : public TRecoverItems<CalendarChunk> {
public:
    CCalendarRecover();
    ~CCalendarRecover() override;
    RecoverType type() override { return RT_CALENDAR; }
    quint64 CalcCount(const char* path) override;
    using IRecoverBase::CalcCount;
    void Serial(IBaseSerial* serial) override;
    void DeSerial(IBaseSerial* serial) override;

    int Mode() const { return m_mode; }
    static std::string ExplainStatus(const std::string& value);
    static std::string ExplainArea(const std::string& value);
    static std::string ExplainAllDay(const std::string& value);

protected:
    void OnExecute() override;
    // The items of this entity type (events fall back to the older Event
    // table); `tell` tells a count that failed in both, as CalcCount does.
    quint64 CountRows(sqlite3* db, const std::string& path, bool tell);

    int m_entityType = 2;

private:
    static int sqlite3_callback(void* context, int count, char** values, char** names);
    void FillColumn(CalendarChunk& chunk, std::string_view column, const char* text);
};

class CReminderRecover : public CCalendarRecover {
public:
    CReminderRecover();
    ~CReminderRecover() override;
    RecoverType type() override { return RT_REMINDER; }
    void Serial(IBaseSerial* serial) override;
    void DeSerial(IBaseSerial* serial) override;
};
