#pragma once
// The transmitter the effects link uses: it keeps the latest pending value of every device
// parameter in two sorted maps (one-byte and four-byte values) and turns them into messages only
// when the outgoing queue runs dry or a transaction closes; runs of consecutive indices of one
// table, page and row leave as rows. The outermost begin and end of the console's transactions
// become one "b" (or "B") before and one "e" after the values changed inside them.
//
// Nothing pending is lost around (re)synchronisation: the maps are turned into messages only
// while synchronised (the queue is cleared when synchronisation is reached), and every value
// ever sent is kept so that all of them go out again after each synchronisation and on the
// peer's "a" request (ResendAllParams).
#include "links/VardexParamTransceiver.h"

#include "Containers/sorted_vector_map.h"

#include <vector>

class BufferedVardexParamTransceiver : public VardexParamTransceiver
{
public:
    explicit BufferedVardexParamTransceiver(std::unique_ptr<MsgParser>& parser);
    ~BufferedVardexParamTransceiver() override;

    // These only record the value; nothing is queued.
    int Send1ByteParam(unsigned long id, unsigned char value) override;
    int Send4ByteParam(unsigned long id, unsigned long value) override;
    int Send1ByteParamRow(unsigned long firstId, unsigned char count, unsigned char const* values) override;
    int Send4ByteParamRow(unsigned long firstId, unsigned char count, unsigned long const* values) override;
    int SendBeginTransaction() override;
    int SendBeginMutedTransaction() override;
    int SendEndTransaction() override;

    bool Transmit(unsigned char* bytes, int& count) override;
    // The queue was cleared: every known value goes out again, and an open transaction's begin
    // is queued again.
    void AcheivedSync() override;
    // Puts every value ever sent back into the pending maps.
    void ResendAllParams();
    // A value the interface reported: a full resend carries it from now on for an address the
    // console has sent (it shows the reported value). A change still pending goes out as it is.
    void Heard1ByteParam(unsigned long id, unsigned char value);
    void Heard4ByteParam(unsigned long id, unsigned long value);

    static Msg MakeParamMsg(unsigned long id, unsigned char value);
    static Msg MakeParamMsg(unsigned long id, unsigned long value);
    static Msg MakeParamRowMsg(unsigned long firstId, int count, unsigned char const* values);
    static Msg MakeParamRowMsg(unsigned long firstId, int count, unsigned long const* values);

    // Moves both maps into the queue as messages; the number of bytes queued.
    int Coalesce();

    int GetNestingCount() const { return fNestingCount; }
    int GetTransactionState() const { return fTransactionState; }
    bool GetMutedMark() const { return fMuted; }
    size_t GetPendingCount() const { return fBytes.size() + fWords.size(); }

private:
    using ByteMap = sorted_vector_map<uint32_t, uint8_t>;
    using WordMap = sorted_vector_map<uint32_t, uint32_t>;

    template <class Map, class V> static void Set(Map& map, unsigned long id, V value);
    template <class Map> int BuildRows(Map& map);
    // Folds the pending values into the known ones, in one pass over both.
    void RememberPending();

    ByteMap fBytes;
    WordMap fWords;
    int fNestingCount = 0;
    int fTransactionState = 0;
    bool fMuted = false;
    // Every value ever coalesced, or reported since at its address, ascending by identifier, for
    // a full resend.
    std::vector<std::pair<uint32_t, uint8_t>> fKnownBytes;
    std::vector<std::pair<uint32_t, uint32_t>> fKnownWords;
};
