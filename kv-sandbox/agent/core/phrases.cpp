/*
 * Holds each fixed sentence of the assistant as a constant table of UTF-8 literals, with one row
 * per Phrase and one column per Language, and turns a cell into finished text. phrase() reads a
 * cell by using the two enum values as plain array indexes, so the table has no keys and its order
 * is the only link to the enums. say() copies a cell and puts caller-supplied values into its
 * {name} holes, leaving the table untouched. Nothing here changes after compile time, so the two
 * functions can be called in any order.
 */
#include "phrases.hpp"

#include <array>

namespace kv::agent {

namespace {

using Row = std::array<const char*, language_count>;  // en, es, fr, pt, ru, ar, zh

// Rows follow the Phrase enumerators one for one, 34 in all. The seven strings of a row follow the
// language order noted on Row, which has to be the numeric order of Language. The array is sized
// by Phrase::count_, so a row left out still compiles and leaves null pointers in the last rows.
// Keep the same hole names in every language of a row: say() fills holes by name, and a hole
// spelled differently in one language stays in that text as written.
constexpr std::array<Row, static_cast<std::size_t>(Phrase::count_)> kPhrases{{
    // help
    Row{"I'm KorvAI, your trading assistant. Ask me about an instrument, for example \"Should I buy gold?\", "
        "\"What do you think of EURUSD?\" or \"Where should my stop loss be on bitcoin?\", and I'll read its 1-hour and "
        "4-hour charts and suggest a trade with a stop loss, a take profit and a volume sized to your risk. You can also ask about your own account, for example \"How risky is my portfolio?\" or \"What strategy should I follow?\", and I'll read your open risk, exposure, margin and recent results.",
        "Soy KorvAI, tu asistente de trading. Pregúntame por un instrumento, por ejemplo «¿Debo comprar oro?», "
        "«¿Qué opinas del EURUSD?» o «¿Dónde pongo el stop loss en bitcoin?», y leeré sus gráficos de 1 hora y 4 horas "
        "para proponerte una operación con stop loss, take profit y un volumen ajustado a tu riesgo. También puedes preguntarme por tu cuenta, por ejemplo «¿Qué riesgo tiene mi cartera?» o «¿Qué estrategia debo seguir?».",
        "Je suis KorvAI, votre assistant de trading. Interrogez-moi sur un instrument, par exemple « Dois-je acheter "
        "de l'or ? », « Que pensez-vous de l'EURUSD ? » ou « Où placer mon stop loss sur le bitcoin ? », et je lirai ses "
        "graphiques 1 heure et 4 heures pour vous proposer une position avec stop loss, take profit et un volume adapté "
        "à votre risque. Vous pouvez aussi m'interroger sur votre compte, par exemple « Quel est le risque de mon portefeuille ? » ou « Quelle stratégie suivre ? ».",
        "Sou o KorvAI, seu assistente de trading. Pergunte-me sobre um instrumento, por exemplo \"Devo comprar ouro?\", "
        "\"O que acha do EURUSD?\" ou \"Onde coloco o stop loss no bitcoin?\", e vou ler os gráficos de 1 hora e 4 horas "
        "para sugerir uma operação com stop loss, take profit e um volume ajustado ao seu risco. Também pode perguntar sobre a sua conta, por exemplo \"Qual é o risco da minha carteira?\" ou \"Que estratégia devo seguir?\".",
        "Я KorvAI, ваш торговый ассистент. Спросите меня об инструменте, например: «Стоит ли покупать золото?», "
        "«Что думаешь о EURUSD?» или «Где поставить стоп-лосс по биткоину?», и я изучу его графики за 1 час и 4 часа "
        "и предложу сделку со стоп-лоссом, тейк-профитом и объёмом под ваш риск. Можно спросить и о вашем счёте: «Какой риск у моего портфеля?» или «Какой стратегии придерживаться?».",
        "أنا KorvAI، مساعدك في التداول. اسألني عن أداة مالية، مثل «هل أشتري الذهب؟» أو «ما رأيك في EURUSD؟» أو "
        "«أين أضع وقف الخسارة على البيتكوين؟»، وسأقرأ رسومها البيانية لساعة و4 ساعات وأقترح صفقة بوقف خسارة وجني "
        "أرباح وحجم يناسب مخاطرتك. يمكنك أيضًا سؤالي عن حسابك، مثل «ما مخاطر محفظتي؟» أو «ما الاستراتيجية التي أتبعها؟».",
        "我是 KorvAI，你的交易助手。问我任何一个品种，例如“我该买黄金吗？”、“你怎么看 EURUSD？”或“比特币的止损该设在哪里？”，"
        "我会读取它的1小时和4小时图表，给出带止损、止盈和按你的风险计算手数的交易建议。也可以问我你的账户，例如“我的投资组合风险大吗？”或“我该采用什么策略？”。"},
    // need_instrument
    Row{"I couldn't find an instrument in your question. Name one from the catalogue, for example EURUSD, gold (XAUUSD) "
        "or bitcoin (BTCUSD).",
        "No encuentro ningún instrumento en tu pregunta. Nombra uno del catálogo, por ejemplo EURUSD, oro (XAUUSD) o "
        "bitcoin (BTCUSD).",
        "Je ne trouve aucun instrument dans votre question. Citez-en un du catalogue, par exemple EURUSD, l'or (XAUUSD) "
        "ou le bitcoin (BTCUSD).",
        "Não encontrei nenhum instrumento na sua pergunta. Cite um do catálogo, por exemplo EURUSD, ouro (XAUUSD) ou "
        "bitcoin (BTCUSD).",
        "Я не нашёл инструмента в вашем вопросе. Назовите инструмент из каталога, например EURUSD, золото (XAUUSD) или "
        "биткоин (BTCUSD).",
        "لم أجد أداة مالية في سؤالك. اذكر أداة من القائمة، مثل EURUSD أو الذهب (XAUUSD) أو البيتكوين (BTCUSD).",
        "你的问题里没有我认识的品种。请说出目录中的一个，例如 EURUSD、黄金（XAUUSD）或比特币（BTCUSD）。"},
    // unknown_instrument
    Row{"I don't know the instrument \"{name}\". It isn't in this broker's catalogue; try a symbol such as EURUSD, "
        "XAUUSD or BTCUSD.",
        "No conozco el instrumento «{name}». No está en el catálogo de este bróker; prueba con un símbolo como EURUSD, "
        "XAUUSD o BTCUSD.",
        "Je ne connais pas l'instrument « {name} ». Il n'est pas dans le catalogue de ce courtier ; essayez un symbole "
        "comme EURUSD, XAUUSD ou BTCUSD.",
        "Não conheço o instrumento \"{name}\". Ele não está no catálogo desta corretora; tente um símbolo como EURUSD, "
        "XAUUSD ou BTCUSD.",
        "Я не знаю инструмента «{name}». Его нет в каталоге этого брокера; попробуйте символ вроде EURUSD, XAUUSD или "
        "BTCUSD.",
        "لا أعرف الأداة «{name}». إنها ليست في قائمة هذا الوسيط؛ جرّب رمزًا مثل EURUSD أو XAUUSD أو BTCUSD.",
        "我不认识品种“{name}”。它不在本经纪商的目录中；可以试试 EURUSD、XAUUSD 或 BTCUSD 这样的代码。"},
    // market_closed
    Row{"The {symbol} market is closed right now, so I won't suggest a trade on it. Ask me again when it reopens.",
        "El mercado de {symbol} está cerrado ahora mismo, así que no propondré ninguna operación. Pregúntame de nuevo "
        "cuando abra.",
        "Le marché de {symbol} est fermé en ce moment, je ne proposerai donc pas de position. Reposez-moi la question à "
        "sa réouverture.",
        "O mercado de {symbol} está fechado agora, então não vou sugerir uma operação. Pergunte de novo quando ele "
        "reabrir.",
        "Рынок {symbol} сейчас закрыт, поэтому я не буду предлагать сделку. Спросите снова, когда он откроется.",
        "سوق {symbol} مغلق الآن، لذلك لن أقترح صفقة عليه. اسألني مجددًا عندما يفتح.",
        "{symbol} 市场目前休市，所以我不会给出交易建议。开市后再问我吧。"},
    // trading_disabled
    Row{"Trading in {symbol} is currently disabled, so I can't suggest a trade on it.",
        "La negociación de {symbol} está desactivada en este momento, así que no puedo proponer una operación.",
        "Le trading sur {symbol} est actuellement désactivé, je ne peux donc pas proposer de position.",
        "A negociação de {symbol} está desativada no momento, então não posso sugerir uma operação.",
        "Торговля {symbol} сейчас отключена, поэтому я не могу предложить сделку.",
        "التداول على {symbol} معطّل حاليًا، لذلك لا يمكنني اقتراح صفقة.",
        "{symbol} 目前暂停交易，所以我无法给出交易建议。"},
    // no_quote
    Row{"There is no live price for {symbol} right now, so I can't suggest a trade.",
        "Ahora mismo no hay precio en vivo para {symbol}, así que no puedo proponer una operación.",
        "Il n'y a pas de prix en direct pour {symbol} en ce moment, je ne peux donc pas proposer de position.",
        "Não há preço ao vivo para {symbol} agora, então não posso sugerir uma operação.",
        "Сейчас нет живой цены по {symbol}, поэтому я не могу предложить сделку.",
        "لا يوجد سعر مباشر لـ {symbol} الآن، لذلك لا يمكنني اقتراح صفقة.",
        "{symbol} 目前没有实时报价，所以我无法给出交易建议。"},
    // no_history
    Row{"There isn't enough price history for {symbol} yet to analyse it.",
        "Todavía no hay suficiente historial de precios de {symbol} para analizarlo.",
        "L'historique de prix de {symbol} est encore insuffisant pour l'analyser.",
        "Ainda não há histórico de preços suficiente de {symbol} para analisá-lo.",
        "По {symbol} пока недостаточно истории цен для анализа.",
        "لا يوجد بعد سجل أسعار كافٍ لـ {symbol} لتحليله.",
        "{symbol} 的历史价格还不够，暂时无法分析。"},
    // no_edge
    Row{"{symbol}: the signals disagree ({signals}). I see no clear edge, so I'd stay out for now.",
        "{symbol}: las señales no coinciden ({signals}). No veo una ventaja clara, así que por ahora me mantendría fuera.",
        "{symbol} : les signaux divergent ({signals}). Je ne vois pas d'avantage net, je resterais donc à l'écart pour "
        "l'instant.",
        "{symbol}: os sinais não concordam ({signals}). Não vejo uma vantagem clara, então ficaria de fora por enquanto.",
        "{symbol}: сигналы расходятся ({signals}). Явного преимущества нет, так что пока я бы воздержался.",
        "{symbol}: الإشارات متعارضة ({signals}). لا أرى أفضلية واضحة، لذا أفضّل البقاء خارج السوق حاليًا.",
        "{symbol}：各项信号不一致（{signals}）。看不到明显优势，我建议暂时观望。"},
    // signals
    Row{"4-hour trend {h4}, 1-hour trend {h1}, RSI(14) {rsi} ({rsi_state})",
        "tendencia en 4 h {h4}, tendencia en 1 h {h1}, RSI(14) {rsi} ({rsi_state})",
        "tendance 4 h {h4}, tendance 1 h {h1}, RSI(14) {rsi} ({rsi_state})",
        "tendência de 4 h {h4}, tendência de 1 h {h1}, RSI(14) {rsi} ({rsi_state})",
        "тренд на 4 ч {h4}, тренд на 1 ч {h1}, RSI(14) {rsi} ({rsi_state})",
        "اتجاه 4 ساعات {h4}، اتجاه ساعة {h1}، مؤشر RSI(14) عند {rsi} ({rsi_state})",
        "4小时趋势{h4}，1小时趋势{h1}，RSI(14) 为 {rsi}（{rsi_state}）"},
    // trend_up, trend_down, trend_sideways
    Row{"up", "alcista", "haussière", "de alta", "восходящий", "صاعد", "向上"},
    Row{"down", "bajista", "baissière", "de baixa", "нисходящий", "هابط", "向下"},
    Row{"sideways", "lateral", "neutre", "lateral", "боковой", "عرضي", "横盘"},
    // rsi states
    Row{"overbought", "sobrecomprado", "suracheté", "sobrecomprado", "перекупленность", "تشبّع شرائي", "超买"},
    Row{"oversold", "sobrevendido", "survendu", "sobrevendido", "перепроданность", "تشبّع بيعي", "超卖"},
    Row{"bullish momentum", "impulso alcista", "dynamique haussière", "impulso de alta", "бычий импульс", "زخم صاعد",
        "多头动能"},
    Row{"bearish momentum", "impulso bajista", "dynamique baissière", "impulso de baixa", "медвежий импульс", "زخم هابط",
        "空头动能"},
    Row{"neutral", "neutral", "neutre", "neutro", "нейтрально", "محايد", "中性"},
    // side_buy, side_sell
    Row{"Buy", "Comprar", "Acheter", "Comprar", "Покупать", "شراء", "买入"},
    Row{"Sell", "Vender", "Vendre", "Vender", "Продавать", "بيع", "卖出"},
    // headline
    Row{"{side} {symbol}: {agree} of 3 signals agree (confidence {conf}%).",
        "{side} {symbol}: {agree} de 3 señales coinciden (confianza {conf} %).",
        "{side} {symbol} : {agree} signaux sur 3 concordent (confiance {conf} %).",
        "{side} {symbol}: {agree} de 3 sinais concordam (confiança {conf}%).",
        "{side} {symbol}: согласны {agree} из 3 сигналов (уверенность {conf}%).",
        "{side} {symbol}: تتفق {agree} من 3 إشارات (الثقة {conf}%).",
        "{side} {symbol}：3 个信号中有 {agree} 个一致（置信度 {conf}%）。"},
    // against
    Row{"You asked about {asked}, but the signals point the other way.",
        "Preguntaste por {asked}, pero las señales apuntan en sentido contrario.",
        "Vous avez demandé s'il fallait {asked}, mais les signaux vont dans l'autre sens.",
        "Você perguntou sobre {asked}, mas os sinais apontam para o outro lado.",
        "Вы спрашивали о {asked}, но сигналы указывают в обратную сторону.",
        "سألت عن {asked}، لكن الإشارات تشير إلى الاتجاه المعاكس.",
        "你问的是{asked}，但信号指向相反方向。"},
    // asked_buy, asked_sell
    Row{"buying", "comprar", "acheter", "comprar", "покупке", "الشراء", "买入"},
    Row{"selling", "vender", "vendre", "vender", "продаже", "البيع", "卖出"},
    // mixed
    Row{"The signals are mixed, so treat this as a low-confidence idea.",
        "Las señales son mixtas, así que tómalo como una idea de baja confianza.",
        "Les signaux sont partagés : considérez cette idée comme peu fiable.",
        "Os sinais estão divididos, então trate isto como uma ideia de baixa confiança.",
        "Сигналы противоречивы, поэтому считайте это идеей с низкой уверенностью.",
        "الإشارات متباينة، لذا اعتبر هذه فكرة منخفضة الثقة.",
        "信号分歧，请把这视为低置信度的想法。"},
    // levels
    Row{"Entry near {entry}; stop loss {sl} (1.5 × ATR, ATR {atr}) and take profit {tp} (2.5 × ATR).",
        "Entrada cerca de {entry}; stop loss en {sl} (1,5 × ATR, ATR {atr}) y take profit en {tp} (2,5 × ATR).",
        "Entrée vers {entry} ; stop loss à {sl} (1,5 × ATR, ATR {atr}) et take profit à {tp} (2,5 × ATR).",
        "Entrada perto de {entry}; stop loss em {sl} (1,5 × ATR, ATR {atr}) e take profit em {tp} (2,5 × ATR).",
        "Вход около {entry}; стоп-лосс {sl} (1,5 × ATR, ATR {atr}) и тейк-профит {tp} (2,5 × ATR).",
        "الدخول قرب {entry}؛ وقف الخسارة عند {sl} (1.5 × ATR، وATR = {atr}) وجني الأرباح عند {tp} (2.5 × ATR).",
        "在 {entry} 附近入场；止损 {sl}（1.5 × ATR，ATR 为 {atr}），止盈 {tp}（2.5 × ATR）。"},
    // size
    Row{"{lots} lots risk about {amount} {ccy} ({pct}% of your equity) if the stop is hit.",
        "Con {lots} lotes arriesgas unos {amount} {ccy} ({pct} % de tu capital) si salta el stop.",
        "{lots} lots risquent environ {amount} {ccy} ({pct} % de vos fonds propres) si le stop est touché.",
        "{lots} lotes arriscam cerca de {amount} {ccy} ({pct}% do seu patrimônio) se o stop for atingido.",
        "{lots} лот. — это риск около {amount} {ccy} ({pct}% вашего капитала), если сработает стоп.",
        "حجم {lots} لوت يخاطر بنحو {amount} {ccy} ({pct}% من رأس مالك) إذا ضُرب الوقف.",
        "{lots} 手在触及止损时约亏损 {amount} {ccy}（占你净值的 {pct}%）。"},
    // size_at_minimum
    Row{"The minimum volume, {lots} lots, already risks {amount} {ccy} ({pct}% of your equity), more than the {target}% "
        "I aim for.",
        "El volumen mínimo, {lots} lotes, ya arriesga {amount} {ccy} ({pct} % de tu capital), más del {target} % que "
        "busco.",
        "Le volume minimal, {lots} lots, risque déjà {amount} {ccy} ({pct} % de vos fonds propres), plus que les "
        "{target} % visés.",
        "O volume mínimo, {lots} lotes, já arrisca {amount} {ccy} ({pct}% do seu patrimônio), mais do que os {target}% "
        "que busco.",
        "Минимальный объём, {lots} лот., уже рискует {amount} {ccy} ({pct}% капитала) — больше целевых {target}%.",
        "الحد الأدنى للحجم، {lots} لوت، يخاطر بالفعل بـ {amount} {ccy} ({pct}% من رأس مالك)، أكثر من {target}% "
        "المستهدفة.",
        "最小手数 {lots} 手已需承担 {amount} {ccy} 的风险（净值的 {pct}%），高于我设定的 {target}%。"},
    // size_too_risky
    Row{"Even the minimum volume ({lots} lots) would risk {pct}% of your equity, so I suggest no volume: choose it "
        "yourself with care.",
        "Incluso el volumen mínimo ({lots} lotes) arriesgaría el {pct} % de tu capital, así que no propongo volumen: "
        "elígelo tú con cuidado.",
        "Même le volume minimal ({lots} lots) risquerait {pct} % de vos fonds propres : je ne propose donc pas de "
        "volume, choisissez-le avec prudence.",
        "Mesmo o volume mínimo ({lots} lotes) arriscaria {pct}% do seu patrimônio, então não sugiro volume: escolha-o "
        "com cuidado.",
        "Даже минимальный объём ({lots} лот.) рискует {pct}% вашего капитала, поэтому объём не предлагаю: выберите его "
        "сами и осторожно.",
        "حتى الحد الأدنى للحجم ({lots} لوت) سيخاطر بـ {pct}% من رأس مالك، لذلك لا أقترح حجمًا: اختره بنفسك بحذر.",
        "即使最小手数（{lots} 手）也会承担净值 {pct}% 的风险，所以我不建议手数：请谨慎自行选择。"},
    // size_margin_limited
    Row{"The volume is limited by your free margin ({free} {ccy}).",
        "El volumen está limitado por tu margen libre ({free} {ccy}).",
        "Le volume est limité par votre marge libre ({free} {ccy}).",
        "O volume está limitado pela sua margem livre ({free} {ccy}).",
        "Объём ограничен вашей свободной маржой ({free} {ccy}).",
        "الحجم محدود بالهامش الحر لديك ({free} {ccy}).",
        "手数受你的可用保证金（{free} {ccy}）限制。"},
    // size_no_margin
    Row{"Your free margin ({free} {ccy}) doesn't cover the minimum volume, so I suggest no volume.",
        "Tu margen libre ({free} {ccy}) no cubre el volumen mínimo, así que no propongo volumen.",
        "Votre marge libre ({free} {ccy}) ne couvre pas le volume minimal : je ne propose donc pas de volume.",
        "Sua margem livre ({free} {ccy}) não cobre o volume mínimo, então não sugiro volume.",
        "Свободной маржи ({free} {ccy}) не хватает даже на минимальный объём, поэтому объём не предлагаю.",
        "الهامش الحر لديك ({free} {ccy}) لا يغطي الحد الأدنى للحجم، لذلك لا أقترح حجمًا.",
        "你的可用保证金（{free} {ccy}）不足以开最小手数，所以我不建议手数。"},
    // size_no_equity
    Row{"I couldn't read your account's equity, so I suggest no volume.",
        "No he podido leer el capital de tu cuenta, así que no propongo volumen.",
        "Je n'ai pas pu lire les fonds propres de votre compte : je ne propose donc pas de volume.",
        "Não consegui ler o patrimônio da sua conta, então não sugiro volume.",
        "Не удалось узнать капитал вашего счёта, поэтому объём не предлагаю.",
        "تعذّرت قراءة رأس مال حسابك، لذلك لا أقترح حجمًا.",
        "无法读取你账户的净值，所以我不建议手数。"},
    // risk_capped
    Row{"I capped the risk at {pct}% of equity.", "He limitado el riesgo al {pct} % del capital.",
        "J'ai plafonné le risque à {pct} % des fonds propres.", "Limitei o risco a {pct}% do patrimônio.",
        "Я ограничил риск {pct}% капитала.", "حددت المخاطرة بـ {pct}% من رأس المال.", "我把风险上限设为净值的 {pct}%。"},
    // expiry
    Row{"This suggestion is valid for {minutes} minutes.", "Esta propuesta es válida durante {minutes} minutos.",
        "Cette proposition est valable {minutes} minutes.", "Esta sugestão vale por {minutes} minutos.",
        "Предложение действует {minutes} минут.", "هذا الاقتراح صالح لمدة {minutes} دقيقة.",
        "此建议在 {minutes} 分钟内有效。"},
    // rationale_levels
    Row{"Stop 1.5 × ATR, target 2.5 × ATR.", "Stop a 1,5 × ATR, objetivo a 2,5 × ATR.",
        "Stop à 1,5 × ATR, objectif à 2,5 × ATR.", "Stop a 1,5 × ATR, alvo a 2,5 × ATR.",
        "Стоп на 1,5 × ATR, цель на 2,5 × ATR.", "الوقف عند 1.5 × ATR والهدف عند 2.5 × ATR.",
        "止损 1.5 × ATR，止盈 2.5 × ATR。"},
}};

}  // namespace

// Returns a view of a string literal, so the view stays valid for the whole run and needs no
// owner. Neither index is checked. The key must be below Phrase::count_, which is not itself a
// phrase, and the language must be below language_count. The view is built from a const char*, so
// its length is found by scanning to the terminating zero on each call.
std::string_view phrase(Language language, Phrase key) {
  // The key picks the row and the language picks the column. For example, Phrase::side_sell is row
  // 18 counting from zero, the row that begins "Sell", "Vender".
  return kPhrases[static_cast<std::size_t>(key)][static_cast<std::size_t>(language)];
}

// Builds the sentence in three steps: copy the cell, replace every occurrence of {name} with its
// value for each pair in list order, then return the copy. For example, say(l,
// Phrase::market_closed, {{"symbol", "XAUUSD"}}) in the English column gives "The XAUUSD market is
// closed right now, ...". Passing no values returns the cell unchanged, holes included. The cost
// grows with the number of names times the length of the text, because each name scans the whole
// string.
std::string say(Language language, Phrase key, Fill values) {
  // The cell is copied into an owned string because the replacements change its length, and the
  // table's literals cannot be written to.
  std::string out(phrase(language, key));
  // Each name gets a full pass before the next one. A name listed twice therefore takes effect
  // only once: the first pass has already replaced every {name}, so the second finds none. A value
  // that happens to contain the hole of a name listed later is filled in by that later pass.
  for (const auto& [name, value] : values) {
    // Names arrive without braces and the braces are added here, so callers pass "symbol", not
    // "{symbol}".
    const std::string hole = "{" + std::string(name) + "}";
    // The next search starts just past the inserted value, so newly inserted text is never
    // searched again. A value that contains its own hole, such as "{name}" given for name, is
    // inserted once rather than replaced forever. Each replace shifts the rest of the string,
    // which is why positions are found with find again instead of being computed in advance.
    // Example: with symbol "BTCUSD", the text "{symbol}: the signals…" has its hole at 0, and the
    // next search starts at 6.
    for (std::size_t at = out.find(hole); at != std::string::npos; at = out.find(hole, at + value.size()))
      out.replace(at, hole.size(), value);
  }
  // Names with no matching hole are ignored without error.
  return out;
}

}  // namespace kv::agent
