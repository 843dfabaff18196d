#include "run/ReplyPattern.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace {

// What one reply may cost the engine: far above what a sane pattern needs for a reply of any
// length the link reads, far below a stall of the run.
constexpr uint32_t MatchLimit = 10000000;
constexpr uint32_t HeapLimitKiB = 64 * 1024;

QString errorText(int code)
{
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer / sizeof buffer[0]);
    if (length < 0)
        return QStringLiteral("error %1").arg(code);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer), length);
}

} // namespace

struct ReplyPattern::Code
{
    pcre2_code *code = nullptr;
    pcre2_match_context *context = nullptr;

    Code() = default;
    Code(const Code &) = delete;
    Code &operator=(const Code &) = delete;
    ~Code()
    {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

std::optional<ReplyPattern> ReplyPattern::compile(const QString &pattern, QString &error)
{
    int code = 0;
    PCRE2_SIZE offset = 0;
    auto compiled = std::make_shared<Code>();
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), PCRE2_SIZE(pattern.size()),
                                   PCRE2_UTF | PCRE2_ANCHORED | PCRE2_ENDANCHORED, &code, &offset, nullptr);
    if (!compiled->code) {
        error = errorText(code);
        return std::nullopt;
    }
    compiled->context = pcre2_match_context_create(nullptr);
    if (!compiled->context) {
        error = QStringLiteral("no memory to match it");
        return std::nullopt;
    }
    pcre2_set_match_limit(compiled->context, MatchLimit);
    pcre2_set_heap_limit(compiled->context, HeapLimitKiB);
    ReplyPattern result;
    result.m_text = pattern;
    result.m_code = std::move(compiled);
    return result;
}

ReplyPattern::Judgement ReplyPattern::judge(QStringView reply) const
{
    pcre2_match_data *data = pcre2_match_data_create(1, nullptr);
    if (!data)
        return {Outcome::NotJudged, QStringLiteral("no memory to match it")};
    const int result = pcre2_match(m_code->code, reinterpret_cast<PCRE2_SPTR>(reply.utf16()), PCRE2_SIZE(reply.size()), 0, 0,
                                   data, m_code->context);
    pcre2_match_data_free(data);
    // 0 is a match whose groups did not all fit the data, which holds only the whole match.
    if (result >= 0)
        return {Outcome::Match, {}};
    if (result == PCRE2_ERROR_NOMATCH)
        return {Outcome::NoMatch, {}};
    return {Outcome::NotJudged, errorText(result)};
}
