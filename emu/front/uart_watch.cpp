/*
 * Matches the UART stream byte by byte against a set of texts and asks the machine to stop at the
 * first match. The constructor and uart_byte() bring both sides to one form, with '\n' for a line
 * end, so matching is a plain suffix test on a short tail of the stream. Once a text is seen,
 * later bytes are ignored, and verdict() reports that text and its time.
 */
#include "front/uart_watch.h"

#include "halcyra/text.h"

namespace halcyra::emu::front {

namespace {

// Each line end, CR LF, LF or a lone CR, as one '\n'.
std::string one_line_end(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up is negative and would pass the test for below
        // 0x20; as unsigned it goes out unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += text::format("\\x%02X", byte);
        } else {
            out += c;
        }
    }
    return out + "'";
}

UartWatch::UartWatch(Machine& machine, const std::vector<Text>& texts) : machine_(machine) {
    for (const Text& t : texts) {
        if (!t.text.empty()) {
            // texts_ and wanted_ grow together, so the index in seen_ finds the original text for
            // a match in wanted_.
            texts_.push_back(t);
            wanted_.push_back(one_line_end(t.text));
            longest_ = std::max(longest_, wanted_.back().size());
        }
    }
}

void UartWatch::uart_byte(Cycles at, std::uint8_t byte) {
    if (seen_ || texts_.empty()) {
        return;
    }
    // Worked out before after_cr_ is overwritten with the state for this byte.
    const bool completes_crlf = byte == '\n' && after_cr_;
    after_cr_ = byte == '\r';
    if (completes_crlf) {
        return; // the CR before it was the line end
    }
    // A CR counts as a line end at once, without waiting for a LF, so a text that ends in a line
    // end matches on the CR itself. "a\r\nb" leaves "a\nb" in the tail.
    tail_ += byte == '\r' ? '\n' : static_cast<char>(byte);
    if (tail_.size() > longest_) { // only as much as the longest text is kept
        tail_.erase(0, tail_.size() - longest_);
    }
    // When two texts end on the same byte, the one given first wins.
    for (std::size_t i = 0; i < wanted_.size(); ++i) {
        if (tail_.ends_with(wanted_[i])) {
            seen_ = i;
            seen_at_ = at;
            machine_.request_stop(); // at the next instruction boundary
            return;
        }
    }
}

std::string UartWatch::verdict() const {
    if (const Text* t = seen()) {
        return text::format("UART0 sent %s (%s) at %.6f s: %s", quoted(t->text).c_str(),
                            t->option.c_str(), seconds(machine_.clock().fs(seen_at_)),
                            t->fails ? "the run fails" : "the run passes");
    }
    std::string texts;
    for (std::size_t i = 0; i < texts_.size(); ++i) {
        texts += (i == 0 ? "" : " nor ") + quoted(texts_[i].text) + " (" + texts_[i].option + ")";
    }
    return text::format("UART0 did not send %s by the end of the run at %.6f s", texts.c_str(),
                        machine_.seconds());
}

} // namespace halcyra::emu::front
