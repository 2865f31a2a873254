// The single-instance socket's reader: frames from another process taken off a receive buffer, then
// the hand-over text split into paths. The input arrives in two reads, cut where its first byte says.

#include "fuzzsupport.h"

#include "platform/instance.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzApplication();
    return 0;
}

namespace {

// Encodes a decoded message again and compares the two, then does the same with its text as lines.
void CheckFrame(const InstanceMessage &message)
{
    if (message.message != InstanceProtocol::WM_COPYDATA)
        return;
    FuzzCheck(!message.text.contains(QChar(0)), "a hand-over text ends at its first NUL");
    // DecodeFrame takes the bytes it used off its argument, so this copy must end up empty.
    QByteArray again = EncodeCopyData(message.lParam, message.text);
    InstanceMessage decoded;
    FuzzCheck(DecodeFrame(again, decoded) == FrameResult::Complete && again.isEmpty(), "a re-encoded frame decodes");
    FuzzCheck(decoded.text == message.text && decoded.lParam == message.lParam, "and gives the same text and tag");

    const QStringList lines = SplitHandOverText(message.text);
    for (const QString &line : lines)
        FuzzCheck(!line.isEmpty() && !line.contains(u'\r') && !line.contains(u'\n'), "split lines are whole");
    // Lines are compared, not texts: the split drops empty lines and line breaks, so the joined
    // text may differ from message.text.
    FuzzCheck(SplitHandOverText(JoinHandOverLines(lines)) == lines, "joined lines split the same way");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes = FuzzBytes(data + 1, size - 1);
    // The cut is at most 255 and never past the end: a first byte of 200 before 50 bytes gives a
    // cut of 50 and an empty second read.
    const qsizetype cut = std::min<qsizetype>(data[0], bytes.size());
    const QByteArray reads[] = {bytes.left(cut), bytes.mid(cut)};

    QByteArray buffer;
    for (const QByteArray &read : reads) {
        buffer += read;
        // One read may complete several frames; what is left over stays in the buffer for the next
        // read to continue.
        for (;;) {
            const QByteArray before = buffer;
            InstanceMessage message;
            const FrameResult result = DecodeFrame(buffer, message);
            if (result != FrameResult::Complete) {
                FuzzCheck(buffer == before, "an incomplete or malformed frame leaves the buffer alone");
                if (result == FrameResult::Malformed)
                    return 0; // the server drops the connection
                break;
            }
            // Each complete frame must shrink the buffer, or this loop would not end.
            FuzzCheck(buffer.size() < before.size(), "a complete frame is taken off the buffer");
            CheckFrame(message);
        }
    }
    return 0;
}
