/*
 * Picks the crash notice's texts from a fixed table of seven languages. It walks the caller's
 * locale names in order, matches only the language part of each, and falls back to English.
 */
#include "app/notice_text.h"

#include <array>

namespace kv::app {
namespace {

const std::array<NoticeText, 7> kTexts{{
    {"en", "The trading room stopped working",
     "It was started again, but it stopped again several times within two minutes. "
     "Your orders and positions are kept by the broker.",
     "Reload"},
    {"es", "La sala de trading dejó de funcionar",
     "Se volvió a iniciar, pero se detuvo de nuevo varias veces en dos minutos. "
     "El bróker conserva sus órdenes y posiciones.",
     "Recargar"},
    {"fr", "La salle de trading a cessé de fonctionner",
     "Elle a été relancée, mais s'est de nouveau arrêtée plusieurs fois en deux minutes. "
     "Vos ordres et positions sont conservés par le courtier.",
     "Recharger"},
    {"pt", "A sala de negociação deixou de funcionar",
     "Foi iniciada de novo, mas voltou a parar várias vezes em dois minutos. "
     "As suas ordens e posições ficam guardadas na corretora.",
     "Recarregar"},
    {"ru", "Торговый зал перестал работать",
     "Он был перезапущен, но снова остановился несколько раз за две минуты. "
     "Ваши ордера и позиции хранятся у брокера.",
     "Перезагрузить"},
    {"zh", "交易室已停止运行",
     "它已重新启动，但在两分钟内又多次停止。您的订单和持仓由经纪商保存。",
     "重新加载"},
    {"ar", "توقفت غرفة التداول عن العمل",
     "أُعيد تشغيلها، لكنها توقفت مجددًا عدة مرات خلال دقيقتين. أوامرك ومراكزك محفوظة لدى الوسيط.",
     "إعادة التحميل"},
}};

}  // namespace

const NoticeText& notice_text(std::span<const char* const> languages) {
  for (const char* name : languages) {
    // A null entry is skipped; it does not end the search.
    if (!name) continue;
    std::string_view tag(name);
    // "pt_BR.UTF-8", "zh-CN", "ar": the language is what precedes the region.
    std::string_view language = tag.substr(0, tag.find_first_of("_-.@"));
    // A tag with none of the separators is taken whole, so "C" stays "C", matches nothing, and the
    // next name is tried; "zh-CN" becomes "zh".
    for (const NoticeText& text : kTexts)
      if (text.language == language) return text;
  }
  // The first entry is English, so an empty list, or one where no name matches, gives English.
  return kTexts[0];
}

}  // namespace kv::app
