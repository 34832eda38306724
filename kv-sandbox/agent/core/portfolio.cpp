/*
 * Summarises a trading account in one of seven languages. portfolio_figures reduces a
 * PortfolioView to totals in one walk over the open positions (floating result, risk at the stops,
 * net notional per currency) and one walk over the recent closed trades (wins, losses, best,
 * worst). portfolio_answer calls it, formats those totals and some view fields into sentences from
 * the local kTexts table, and joins them with newlines in a fixed order: account, margin, risk and
 * exposure, results, then advice. The helpers hold no state.
 */
#include "portfolio.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "advisor.hpp"

namespace kv::agent {

namespace {

// Each enumerator is the row index of its sentence in kTexts, and text_count sizes that table, so
// the rows must stay in this order. The enum is unscoped, so headline, margin, risk, exposure and
// the others are plain names in this namespace. The local map named exposure in portfolio_figures
// hides the enumerator there. A local with one of these names added to portfolio_answer would hide
// the enumerator that the matching text() call passes.
enum Text {
  headline, headline_flat, margin, margin_level, risk, no_stop, unconverted, exposure, results, no_results,
  advice_margin, advice_stops, advice_risk, advice_concentrated, advice_losing, advice_sizing, text_count
};

using Row = std::array<const char*, language_count>;  // en, es, fr, pt, ru, ar, zh

// Rows follow Text in order, and columns follow the language order noted on Row. Several advice
// sentences spell out the number their rule in portfolio_answer tests. advice_margin says "more
// than half" for the check above 50 percent, advice_risk says 5% for the 0.05 factor, and
// advice_sizing says 1% for the 0.01 factor. Changing a threshold therefore means changing all
// seven languages too. Hole names must match the names portfolio_answer passes, because text()
// leaves unmatched holes as written.
constexpr std::array<Row, text_count> kTexts{{
    // headline
    Row{"Your account: equity {equity} {ccy}, balance {balance} {ccy}, {n} open position(s) with a floating result of {floating} {ccy}.",
        "Tu cuenta: capital {equity} {ccy}, saldo {balance} {ccy}, {n} posición(es) abierta(s) con un resultado flotante de {floating} {ccy}.",
        "Votre compte : capitaux propres {equity} {ccy}, solde {balance} {ccy}, {n} position(s) ouverte(s) avec un résultat latent de {floating} {ccy}.",
        "Sua conta: patrimônio {equity} {ccy}, saldo {balance} {ccy}, {n} posição(ões) aberta(s) com resultado flutuante de {floating} {ccy}.",
        "Ваш счёт: средства {equity} {ccy}, баланс {balance} {ccy}, открытых позиций: {n}, плавающий результат {floating} {ccy}.",
        "حسابك: حقوق الملكية {equity} {ccy}، الرصيد {balance} {ccy}، {n} صفقة مفتوحة بنتيجة عائمة {floating} {ccy}.",
        "你的账户：净值 {equity} {ccy}，余额 {balance} {ccy}，{n} 个持仓，浮动盈亏 {floating} {ccy}。"},
    // headline_flat
    Row{"Your account: equity {equity} {ccy}, balance {balance} {ccy}, no open positions.",
        "Tu cuenta: capital {equity} {ccy}, saldo {balance} {ccy}, sin posiciones abiertas.",
        "Votre compte : capitaux propres {equity} {ccy}, solde {balance} {ccy}, aucune position ouverte.",
        "Sua conta: patrimônio {equity} {ccy}, saldo {balance} {ccy}, nenhuma posição aberta.",
        "Ваш счёт: средства {equity} {ccy}, баланс {balance} {ccy}, открытых позиций нет.",
        "حسابك: حقوق الملكية {equity} {ccy}، الرصيد {balance} {ccy}، لا توجد صفقات مفتوحة.",
        "你的账户：净值 {equity} {ccy}，余额 {balance} {ccy}，没有持仓。"},
    // margin
    Row{"Margin in use: {used} {ccy}, {percent}% of equity; free margin {free} {ccy}.",
        "Margen en uso: {used} {ccy}, el {percent}% del capital; margen libre {free} {ccy}.",
        "Marge utilisée : {used} {ccy}, soit {percent} % des capitaux propres ; marge libre {free} {ccy}.",
        "Margem em uso: {used} {ccy}, {percent}% do patrimônio; margem livre {free} {ccy}.",
        "Задействованная маржа: {used} {ccy}, {percent}% средств; свободная маржа {free} {ccy}.",
        "الهامش المستخدم: {used} {ccy}، أي {percent}% من حقوق الملكية؛ الهامش الحر {free} {ccy}.",
        "已用保证金：{used} {ccy}，占净值的 {percent}%；可用保证金 {free} {ccy}。"},
    // margin_level
    Row{"Margin level: {level}%.", "Nivel de margen: {level}%.", "Niveau de marge : {level} %.", "Nível de margem: {level}%.",
        "Уровень маржи: {level}%.", "مستوى الهامش: {level}%.", "保证金水平：{level}%。"},
    // risk
    Row{"Open risk: {risk} {ccy} ({percent}% of equity) would be lost if every stop loss were hit.",
        "Riesgo abierto: perderías {risk} {ccy} (el {percent}% del capital) si saltaran todos los stop loss.",
        "Risque ouvert : {risk} {ccy} ({percent} % des capitaux propres) seraient perdus si tous les stop loss étaient touchés.",
        "Risco aberto: {risk} {ccy} ({percent}% do patrimônio) seriam perdidos se todos os stop loss fossem atingidos.",
        "Открытый риск: при срабатывании всех стоп-лоссов вы потеряете {risk} {ccy} ({percent}% средств).",
        "المخاطرة المفتوحة: ستخسر {risk} {ccy} ({percent}% من حقوق الملكية) إذا ضُربت كل أوامر وقف الخسارة.",
        "未平仓风险：若所有止损都被触发，将亏损 {risk} {ccy}（净值的 {percent}%）。"},
    // no_stop
    Row{"No stop loss on: {symbols}. Their loss is not limited.",
        "Sin stop loss: {symbols}. Su pérdida no está limitada.",
        "Sans stop loss : {symbols}. Leur perte n'est pas limitée.",
        "Sem stop loss: {symbols}. A perda delas não tem limite.",
        "Без стоп-лосса: {symbols}. Их убыток ничем не ограничен.",
        "بدون وقف خسارة: {symbols}. خسارتها غير محدودة.",
        "未设止损：{symbols}。它们的亏损没有上限。"},
    // unconverted
    Row{"The risk of {symbols} is left out: no price converts it into {ccy} right now.",
        "El riesgo de {symbols} queda fuera: ahora no hay precio para convertirlo a {ccy}.",
        "Le risque de {symbols} n'est pas compté : aucun prix ne le convertit en {ccy} pour l'instant.",
        "O risco de {symbols} ficou de fora: agora não há preço para convertê-lo em {ccy}.",
        "Риск по {symbols} не учтён: сейчас нет цены для пересчёта в {ccy}.",
        "لم تُحتسب مخاطرة {symbols}: لا يوجد سعر لتحويلها إلى {ccy} الآن.",
        "{symbols} 的风险未计入：目前没有可换算为 {ccy} 的价格。"},
    // exposure
    Row{"Net exposure by currency ({ccy}, + long, − short): {list}.",
        "Exposición neta por divisa ({ccy}, + compra, − venta): {list}.",
        "Exposition nette par devise ({ccy}, + acheteur, − vendeur) : {list}.",
        "Exposição líquida por moeda ({ccy}, + comprado, − vendido): {list}.",
        "Чистая позиция по валютам ({ccy}, + длинная, − короткая): {list}.",
        "صافي الانكشاف حسب العملة ({ccy}، + شراء، − بيع): {list}.",
        "按货币的净敞口（{ccy}，+ 多头，− 空头）：{list}。"},
    // results
    Row{"Last {days} days: {n} closed trade(s), {wins} won and {losses} lost, net {net} {ccy}; best {best}, worst {worst}.",
        "Últimos {days} días: {n} operación(es) cerrada(s), {wins} ganadas y {losses} perdidas, neto {net} {ccy}; mejor {best}, peor {worst}.",
        "{days} derniers jours : {n} trade(s) clôturé(s), {wins} gagnant(s) et {losses} perdant(s), net {net} {ccy} ; meilleur {best}, pire {worst}.",
        "Últimos {days} dias: {n} operação(ões) fechada(s), {wins} com ganho e {losses} com perda, líquido {net} {ccy}; melhor {best}, pior {worst}.",
        "За {days} дней: закрыто сделок: {n}, прибыльных {wins}, убыточных {losses}, итог {net} {ccy}; лучшая {best}, худшая {worst}.",
        "آخر {days} يومًا: {n} صفقة مغلقة، {wins} رابحة و{losses} خاسرة، الصافي {net} {ccy}؛ الأفضل {best}، الأسوأ {worst}.",
        "最近 {days} 天：平仓 {n} 笔，盈利 {wins} 笔，亏损 {losses} 笔，净额 {net} {ccy}；最好 {best}，最差 {worst}。"},
    // no_results
    Row{"No trades were closed in the last {days} days.", "No cerraste operaciones en los últimos {days} días.",
        "Aucun trade clôturé ces {days} derniers jours.", "Nenhuma operação foi fechada nos últimos {days} dias.",
        "За последние {days} дней закрытых сделок нет.", "لم تُغلق أي صفقة في آخر {days} يومًا.", "最近 {days} 天没有平仓交易。"},
    // advice_margin
    Row{"More than half of your equity is held as margin: close or reduce positions before opening new ones.",
        "Más de la mitad de tu capital está retenido como margen: cierra o reduce posiciones antes de abrir otras.",
        "Plus de la moitié de vos capitaux propres est immobilisée en marge : fermez ou réduisez des positions avant d'en ouvrir d'autres.",
        "Mais da metade do seu patrimônio está retida como margem: feche ou reduza posições antes de abrir novas.",
        "Больше половины средств занято под маржу: закройте или сократите позиции, прежде чем открывать новые.",
        "أكثر من نصف حقوق ملكيتك محجوز كهامش: أغلق صفقات أو قلّصها قبل فتح صفقات جديدة.",
        "超过一半的净值被占用为保证金：开新仓前请先平仓或减仓。"},
    // advice_stops
    Row{"Put a stop loss on every position, so that no single move can hurt the account badly.",
        "Pon un stop loss en cada posición para que ningún movimiento aislado dañe gravemente la cuenta.",
        "Placez un stop loss sur chaque position, pour qu'aucun mouvement isolé ne puisse gravement nuire au compte.",
        "Coloque stop loss em todas as posições, para que nenhum movimento isolado prejudique muito a conta.",
        "Ставьте стоп-лосс на каждую позицию, чтобы одно движение рынка не нанесло счёту серьёзный урон.",
        "ضع وقف خسارة على كل صفقة، حتى لا تضر حركة واحدة بالحساب ضررًا كبيرًا.",
        "请为每个持仓设置止损，避免单次行情对账户造成重大损失。"},
    // advice_risk
    Row{"Together your stops risk more than 5% of equity; most traders keep each trade near 1%.",
        "Tus stops arriesgan en conjunto más del 5% del capital; la mayoría de traders limita cada operación a un 1%.",
        "Ensemble, vos stops risquent plus de 5 % des capitaux propres ; la plupart des traders limitent chaque trade à environ 1 %.",
        "Juntos, seus stops arriscam mais de 5% do patrimônio; a maioria dos traders mantém cada operação perto de 1%.",
        "Вместе ваши стопы рискуют более чем 5% средств; большинство трейдеров держит риск сделки около 1%.",
        "مجموع أوامر الوقف لديك يخاطر بأكثر من 5% من حقوق الملكية؛ معظم المتداولين يُبقون كل صفقة قرب 1%.",
        "你的止损合计风险超过净值的 5%；多数交易者会把每笔交易的风险控制在 1% 左右。"},
    // advice_concentrated
    Row{"Most of your exposure is in {name}: positions in other currencies or asset classes would spread the risk.",
        "La mayor parte de tu exposición está en {name}: posiciones en otras divisas o clases de activos repartirían el riesgo.",
        "L'essentiel de votre exposition porte sur {name} : des positions sur d'autres devises ou classes d'actifs répartiraient le risque.",
        "A maior parte da sua exposição está em {name}: posições em outras moedas ou classes de ativos distribuiriam o risco.",
        "Основная часть позиции приходится на {name}: сделки в других валютах или классах активов распределили бы риск.",
        "معظم انكشافك في {name}: صفقات بعملات أو فئات أصول أخرى ستوزّع المخاطرة.",
        "你的敞口大多集中在 {name}：持有其他货币或资产类别的仓位可以分散风险。"},
    // advice_losing
    Row{"Recent results are negative: trade smaller volumes until your strategy works again.",
        "Los resultados recientes son negativos: opera con volúmenes menores hasta que tu estrategia vuelva a funcionar.",
        "Les résultats récents sont négatifs : réduisez les volumes jusqu'à ce que votre stratégie fonctionne de nouveau.",
        "Os resultados recentes são negativos: opere volumes menores até sua estratégia voltar a funcionar.",
        "Последние результаты отрицательные: торгуйте меньшими объёмами, пока стратегия снова не заработает.",
        "النتائج الأخيرة سلبية: تداول بأحجام أصغر حتى تعود استراتيجيتك للعمل.",
        "近期结果为负：在策略重新奏效之前，请降低交易量。"},
    // advice_sizing
    Row{"A common rule is to risk about 1% of equity per trade, here about {amount} {ccy}. Ask me about an instrument and I'll size a trade that way.",
        "Una regla habitual es arriesgar un 1% del capital por operación, aquí unos {amount} {ccy}. Pregúntame por un instrumento y dimensionaré la operación así.",
        "Une règle courante consiste à risquer environ 1 % des capitaux propres par trade, ici environ {amount} {ccy}. Interrogez-moi sur un instrument et je dimensionnerai la position ainsi.",
        "Uma regra comum é arriscar cerca de 1% do patrimônio por operação, aqui cerca de {amount} {ccy}. Pergunte-me sobre um instrumento e dimensiono a operação assim.",
        "Обычное правило — рисковать около 1% средств на сделку, здесь это примерно {amount} {ccy}. Спросите об инструменте, и я рассчитаю сделку так.",
        "القاعدة الشائعة هي المخاطرة بنحو 1% من حقوق الملكية في كل صفقة، أي نحو {amount} {ccy} هنا. اسألني عن أداة وسأحدد حجم الصفقة على هذا الأساس.",
        "常见的做法是每笔交易只承担净值约 1% 的风险，这里约为 {amount} {ccy}。问我一个品种，我会按此计算仓位。"},
}};

using Holes = std::initializer_list<std::pair<const char*, std::string>>;

// Uses the same fill rule as say(): every {name} in the copied cell is replaced, one name at a
// time in list order. Key and language index the table unchecked, so the key must be below
// text_count.
std::string text(Language l, Text key, Holes holes = {}) {
  std::string out = kTexts[static_cast<std::size_t>(key)][static_cast<std::size_t>(l)];
  for (const auto& [name, value] : holes) {
    const std::string hole = "{" + std::string(name) + "}";
    // Resuming the search past the inserted value means text that was just inserted, such as a
    // joined symbol list, is not searched again, and a value holding its own hole cannot loop.
    for (std::size_t at = out.find(hole); at != std::string::npos; at = out.find(hole, at + value.size()))
      out.replace(at, hole.size(), value);
  }
  return out;
}

// 1234567.891 -> "1,234,567.89"; the sign is kept.
std::string money(double v) {
  // The absolute value is formatted on its own, so the sign is handled separately and the grouping
  // below sees only digits. For 1234567.891 this part is "1234567.89".
  std::string digits = fixed(std::abs(v), 2);
  // The split needs a '.' in that output. Without one, find returns npos and digits.substr(dot)
  // below throws std::out_of_range.
  const std::size_t dot = digits.find('.');
  std::string whole = digits.substr(0, dot);
  // Commas go in from the right every three digits, so positions still to be used are not shifted.
  // For "1234567", at = 4 gives "1234,567", at = 1 gives "1,234,567", and at = -2 ends the loop.
  // The counter is an int because size() - 3 on a short string such as "5" would wrap around as an
  // unsigned value.
  for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3) whole.insert(static_cast<std::size_t>(at), ",");
  // The minus sign is dropped when the shown digits are "0.00", so a tiny negative amount does not
  // print as "-0.00".
  const bool negative = v < 0 && digits != "0.00";
  return (negative ? "-" : "") + whole + digits.substr(dot);
}

// Adds "+" only to positive amounts that do not print as 0.00. Negatives already carry "-" from
// money, and zero stays unsigned. For example, 12.5 gives "+12.50" and -3 gives "-3.00".
std::string signed_money(double v) { return (v > 0 && money(v) != "0.00" ? "+" : "") + money(v); }

// The separator follows each language's list punctuation: the ideographic enumeration comma with
// no space for Chinese, the Arabic comma plus a space for Arabic, and ", " for the rest.
std::string joined(const std::vector<std::string>& items, Language l) {
  const char* comma = l == Language::zh ? "、" : l == Language::ar ? "، " : ", ";
  std::string out;
  // The separator goes only between items, so an empty list gives "" and {"EURUSD", "XAUUSD"}
  // gives "EURUSD, XAUUSD".
  for (const auto& s : items) out += (out.empty() ? "" : comma) + s;
  return out;
}

}  // namespace

// Every open position adds its floating result. Only positions with a rate count toward risk and
// exposure, since the unconverted message ties a missing rate to having no price in the account
// currency. Results come only from view.recent. Lists keep the order of view.positions.
PortfolioFigures portfolio_figures(const PortfolioView& view) {
  PortfolioFigures f;
  std::map<std::string, double> exposure;
  for (const auto& p : view.positions) {
    f.floating += p.floating;
    // Sells count with sign -1, so a single formula gives both the loss at the stop and the
    // exposure for either side.
    const double sign = p.side == Direction::sell ? -1.0 : 1.0;
    // This is recorded before the rate check, so a position with neither a stop nor a rate appears
    // in both without_stop and unconverted.
    if (!p.stop_loss) f.without_stop.push_back(p.symbol);
    // A position without a rate is left out of risk and exposure, but the floating result already
    // added above still counts.
    if (!p.rate) {
      f.unconverted.push_back(p.symbol);
      continue;
    }
    // Example buy: 1 lot, contract size 100, entry 2000, stop 1990, rate 1 gives 1 × 10 × 1 × 100
    // × 1 = 1000. Example sell: 2 lots, contract 100000, entry 1.1000, stop 1.1050, rate 1 gives
    // −1 × (−0.0050) × 2 × 100000 = 1000.
    if (p.stop_loss) {
      // Only a stop on the losing side of the entry risks money; one past it locks in a gain.
      const double loss = sign * (p.entry - *p.stop_loss) * p.lots * p.contract_size * *p.rate;
      f.risk_at_stops += std::max(0.0, loss);
    }
    // Notional is valued at the entry price, not a current price, and converted through the same
    // rate as the risk.
    const double notional = p.lots * p.contract_size * p.entry * *p.rate;
    // A forex position is long its base and short its quote. A buy of 1 lot EURUSD with contract
    // 100000, entry 1.1 and rate 1 adds +110000 to EUR and −110000 to USD. Other instruments book
    // the long side under the symbol itself against their quote, and opposite positions in one
    // name net out in the map.
    exposure[p.forex ? p.base : p.symbol] += sign * notional;
    exposure[p.quote] -= sign * notional;
  }
  // This stays empty when equity is zero or negative, which later prints as "—" and skips the
  // margin advice. For example, 500 of margin used on 2000 of equity gives 25.
  if (view.equity > 0) f.margin_use_percent = view.margin_used / view.equity * 100;
  // Entries smaller than 0.005, which would print as 0.00, are dropped, such as a currency whose
  // long and short notionals cancel. std::map visits names alphabetically and the sort below is
  // stable, so equal amounts keep alphabetical order.
  for (const auto& [name, amount] : exposure)
    if (std::abs(amount) >= 0.005) f.exposure.push_back({name, amount});
  // Sorted with the largest absolute amount first. portfolio_answer lists the first five and tests
  // the first one for concentration.
  std::stable_sort(f.exposure.begin(), f.exposure.end(),
                   [](const Exposure& a, const Exposure& b) { return std::abs(a.amount) > std::abs(b.amount); });
  // A trade whose net is exactly 0 counts as neither a win nor a loss, so wins plus losses can be
  // less than recent.size().
  for (const auto& t : view.recent) {
    f.recent_net += t.net;
    if (t.net > 0) ++f.wins;
    else if (t.net < 0) ++f.losses;
    // The first trade sets both best and worst. The strict comparisons keep the earliest of
    // several equal results, and the trade is copied into the optional.
    if (!f.best || t.net > f.best->net) f.best = t;
    if (!f.worst || t.net < f.worst->net) f.worst = t;
  }
  return f;
}

std::string portfolio_answer(Language l, const PortfolioView& view) {
  const PortfolioFigures f = portfolio_figures(view);
  const std::string& ccy = view.currency;
  // Percentages of equity show "—" rather than dividing by zero or negative equity. For example,
  // risk 250 on equity 10000 is formatted from 2.5.
  const auto percent_of_equity = [&](double v) { return view.equity > 0 ? fixed(v / view.equity * 100, 2) : std::string("—"); };
  std::vector<std::string> lines;

  // With no open positions, the headline leaves out the position count and the floating result.
  lines.push_back(view.positions.empty()
                      ? text(l, headline_flat, {{"equity", money(view.equity)}, {"balance", money(view.balance)}, {"ccy", ccy}})
                      : text(l, headline, {{"equity", money(view.equity)}, {"balance", money(view.balance)}, {"ccy", ccy},
                                           {"n", std::to_string(view.positions.size())}, {"floating", signed_money(f.floating)}}));
  std::string margin_line = text(l, margin, {{"used", money(view.margin_used)}, {"ccy", ccy},
                                             {"percent", f.margin_use_percent ? fixed(*f.margin_use_percent, 2) : "—"},
                                             {"free", money(view.free_margin)}});
  // The margin level is added only when the view has one and margin is in use. Chinese sentences
  // are joined with no space, others with one space.
  if (view.margin_level && view.margin_used > 0)
    margin_line += (l == Language::zh ? "" : " ") + text(l, margin_level, {{"level", fixed(*view.margin_level, 2)}});
  lines.push_back(margin_line);

  // Risk, stop and exposure lines appear only when positions are open. Risk leaves out positions
  // with no stop or no rate, which the next two lines name, so a book of positions without stops
  // reports risk 0.00 followed by the no_stop line.
  if (!view.positions.empty()) {
    lines.push_back(text(l, risk, {{"risk", money(f.risk_at_stops)}, {"ccy", ccy}, {"percent", percent_of_equity(f.risk_at_stops)}}));
    if (!f.without_stop.empty()) lines.push_back(text(l, no_stop, {{"symbols", joined(f.without_stop, l)}}));
    if (!f.unconverted.empty()) lines.push_back(text(l, unconverted, {{"symbols", joined(f.unconverted, l)}, {"ccy", ccy}}));
    std::vector<std::string> items;
    // At most the five largest exposures are listed, each as a name and a signed amount, for
    // example "EUR +110,000.00".
    for (std::size_t i = 0; i < f.exposure.size() && i < 5; ++i)
      items.push_back(f.exposure[i].name + " " + signed_money(f.exposure[i].amount));
    if (!items.empty()) lines.push_back(text(l, exposure, {{"ccy", ccy}, {"list", joined(items, l)}}));
  }

  const std::string days = std::to_string(view.recent_days);
  // f.best and f.worst are set whenever recent has an entry, so the else branch relies on recent
  // being non-empty when it dereferences them.
  if (view.recent.empty()) {
    lines.push_back(text(l, no_results, {{"days", days}}));
  } else {
    lines.push_back(text(l, results, {{"days", days}, {"n", std::to_string(view.recent.size())}, {"wins", std::to_string(f.wins)},
                                      {"losses", std::to_string(f.losses)}, {"net", signed_money(f.recent_net)}, {"ccy", ccy},
                                      {"best", f.best->symbol + " " + signed_money(f.best->net)},
                                      {"worst", f.worst->symbol + " " + signed_money(f.worst->net)}}));
  }

  // What the figures suggest, most pressing first.
  if (f.margin_use_percent && *f.margin_use_percent > 50) lines.push_back(text(l, advice_margin));
  if (!f.without_stop.empty()) lines.push_back(text(l, advice_stops));
  // Example: with equity 10,000, risk at stops of 600 is above 500, so the risk advice is added.
  if (view.equity > 0 && f.risk_at_stops > view.equity * 0.05) lines.push_back(text(l, advice_risk));
  // This needs at least two positions. Example: buys of EURUSD and EURGBP with notional 100 each
  // give EUR +200, USD −100 and GBP −100. The total is 400 and half is 200, and since 200 is above
  // 150, EUR is named.
  if (view.positions.size() >= 2 && !f.exposure.empty()) {
    double total = 0;
    for (const auto& e : f.exposure) total += std::abs(e.amount);
    // Each trade counts on both of its sides, so half the total is the portfolio's size: one
    // name carrying more than three quarters of that is a concentrated book.
    if (total > 0 && std::abs(f.exposure.front().amount) > 0.75 * (total / 2))
      lines.push_back(text(l, advice_concentrated, {{"name", f.exposure.front().name}}));
  }
  // This needs both a negative net result and more losing than winning trades, so one large loss
  // among many wins does not add it.
  if (f.recent_net < 0 && f.losses > f.wins) lines.push_back(text(l, advice_losing));
  // Uses one percent of equity, so equity of 25,000 gives "250.00". The line is left out when
  // equity is zero or negative.
  if (view.equity > 0) lines.push_back(text(l, advice_sizing, {{"amount", money(view.equity * 0.01)}, {"ccy", ccy}}));

  std::string out;
  // Lines are joined with a newline between them and none at the end.
  for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

}  // namespace kv::agent
