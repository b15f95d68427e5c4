/*
 * Builds the codec advice text from a file's tag version. When the user answers yes through the
 * host, it opens the help address taken from the settings, or from the key's default.
 */
#include "playback/CodecAdvice.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "app/Utilities.h"

namespace kv::playback {

QString CodecAdviceText(const QString& tagVersion) {
    // Tag versions are compared exactly. Only "v2.4" and "vMP4" get their own texts; every other
    // value, including an empty one, gets the general text at the end.
    if (tagVersion == u"v2.4")
        return QStringLiteral(
            "You are trying to play a mp3 v2.4 tagged file, please\r\n"
            "ensure that you have the appropriate codecs installed,\r\n"
            "or save your files with mp3 v2.3 tags and try again!\r\n\r\n"
            "You can also install the BASS Drivers from Options or\r\n"
            "read more information on directx codec on our help\r\n"
            "website or our forum!\r\n\r\n"
            "Do you want more information on installing codecs?");
    if (tagVersion == u"vMP4")
        return QStringLiteral(
            "You are trying to play an aac or alac encoded mp4 file!\r\n"
            "Ensure that you have the appropriate MP4 codecs installed!\r\n"
            "We recommend you the CoreAAC/ALAC directx Codec, or please\r\n\r\n"
            "read more information on directx codec on our help website\r\n"
            "or our forum!\r\n\r\n"
            "Do you want more information on installing codecs?");
    return QStringLiteral(
        "Please ensure you have the appropriate codecs installed!\r\n\r\n"
        "You can also try install the BASS Drivers from Options\r\n"
        "or read more information on directx codec on our help\r\n"
        "website or our forum!\r\n\r\n"
        "Do you want more information on installing codecs?");
}

void ShowCodecAdvice(const QString& tagVersion) {
    if (!host().AskYesNo(CodecAdviceText(tagVersion)))
        return;
    // Without a settings object the key's built-in default is used, so the help page can still be
    // opened. An empty address opens nothing.
    const QString address = settings() ? settings()->get(keys::CodecHelpAddress)
                                       : QString::fromLatin1(keys::CodecHelpAddress.def);
    if (!address.isEmpty())
        OpenItem(address);
}

} // namespace kv::playback
