// The kit's own texts in the seven languages it is offered in. The host
// passes a locale; anything else falls back to English.

const en = {
  bars: 'Bars', candles: 'Candles', line: 'Line', area: 'Area', chartType: 'Chart type', interval: 'Interval',
  indicators: 'Indicators', sma: 'Moving Average', ema: 'Exponential Moving Average', bb: 'Bollinger Bands',
  rsi: 'Relative Strength Index', macd: 'MACD', volume: 'Volume', removeIndicator: 'Remove indicator',
  cursor: 'Cursor', trend_line: 'Trend line', ray: 'Ray', horizontal_line: 'Horizontal line', horizontal_ray: 'Horizontal ray',
  vertical_line: 'Vertical line', rectangle: 'Rectangle', fib_retracement: 'Fibonacci retracement', parallel_channel: 'Parallel channel',
  text: 'Text', arrow_up: 'Arrow up', arrow_down: 'Arrow down', magnet: 'Magnet to OHLC', removeDrawings: 'Remove drawings',
  resetView: 'Reset chart view', removeAllDrawings: 'Remove all drawings', removeAllIndicatorsAndDrawings: 'Remove all indicators and drawings',
  tableView: 'Table view', remove: 'Remove', editText: 'Edit text…', color: 'Colour', lineStyle: 'Line style',
  loading: 'Loading…', noData: 'No data', symbolNotFound: 'Unknown symbol', unsupportedResolution: 'Interval not available',
  zoomIn: 'Zoom in', zoomOut: 'Zoom out', fullscreen: 'Full screen', textPrompt: 'Text', ok: 'OK', cancel: 'Cancel',
}
export type KitTexts = typeof en

const es: KitTexts = {
  bars: 'Barras', candles: 'Velas', line: 'Línea', area: 'Área', chartType: 'Tipo de gráfico', interval: 'Intervalo',
  indicators: 'Indicadores', sma: 'Media móvil', ema: 'Media móvil exponencial', bb: 'Bandas de Bollinger',
  rsi: 'Índice de fuerza relativa', macd: 'MACD', volume: 'Volumen', removeIndicator: 'Quitar indicador',
  cursor: 'Cursor', trend_line: 'Línea de tendencia', ray: 'Rayo', horizontal_line: 'Línea horizontal', horizontal_ray: 'Rayo horizontal',
  vertical_line: 'Línea vertical', rectangle: 'Rectángulo', fib_retracement: 'Retroceso de Fibonacci', parallel_channel: 'Canal paralelo',
  text: 'Texto', arrow_up: 'Flecha arriba', arrow_down: 'Flecha abajo', magnet: 'Imán a OHLC', removeDrawings: 'Quitar dibujos',
  resetView: 'Restablecer vista', removeAllDrawings: 'Quitar todos los dibujos', removeAllIndicatorsAndDrawings: 'Quitar todos los indicadores y dibujos',
  tableView: 'Vista de tabla', remove: 'Quitar', editText: 'Editar texto…', color: 'Color', lineStyle: 'Estilo de línea',
  loading: 'Cargando…', noData: 'Sin datos', symbolNotFound: 'Símbolo desconocido', unsupportedResolution: 'Intervalo no disponible',
  zoomIn: 'Acercar', zoomOut: 'Alejar', fullscreen: 'Pantalla completa', textPrompt: 'Texto', ok: 'Aceptar', cancel: 'Cancelar',
}

const fr: KitTexts = {
  bars: 'Barres', candles: 'Bougies', line: 'Ligne', area: 'Aire', chartType: 'Type de graphique', interval: 'Intervalle',
  indicators: 'Indicateurs', sma: 'Moyenne mobile', ema: 'Moyenne mobile exponentielle', bb: 'Bandes de Bollinger',
  rsi: 'Indice de force relative', macd: 'MACD', volume: 'Volume', removeIndicator: "Retirer l'indicateur",
  cursor: 'Curseur', trend_line: 'Ligne de tendance', ray: 'Rayon', horizontal_line: 'Ligne horizontale', horizontal_ray: 'Rayon horizontal',
  vertical_line: 'Ligne verticale', rectangle: 'Rectangle', fib_retracement: 'Retracement de Fibonacci', parallel_channel: 'Canal parallèle',
  text: 'Texte', arrow_up: 'Flèche haut', arrow_down: 'Flèche bas', magnet: 'Aimant OHLC', removeDrawings: 'Retirer les dessins',
  resetView: 'Réinitialiser la vue', removeAllDrawings: 'Retirer tous les dessins', removeAllIndicatorsAndDrawings: 'Retirer indicateurs et dessins',
  tableView: 'Vue tableau', remove: 'Retirer', editText: 'Modifier le texte…', color: 'Couleur', lineStyle: 'Style de ligne',
  loading: 'Chargement…', noData: 'Aucune donnée', symbolNotFound: 'Symbole inconnu', unsupportedResolution: 'Intervalle indisponible',
  zoomIn: 'Zoom avant', zoomOut: 'Zoom arrière', fullscreen: 'Plein écran', textPrompt: 'Texte', ok: 'OK', cancel: 'Annuler',
}

const zh: KitTexts = {
  bars: '美国线', candles: 'K线', line: '折线', area: '面积图', chartType: '图表类型', interval: '周期',
  indicators: '指标', sma: '移动平均线', ema: '指数移动平均线', bb: '布林带',
  rsi: '相对强弱指数', macd: 'MACD', volume: '成交量', removeIndicator: '移除指标',
  cursor: '光标', trend_line: '趋势线', ray: '射线', horizontal_line: '水平线', horizontal_ray: '水平射线',
  vertical_line: '垂直线', rectangle: '矩形', fib_retracement: '斐波那契回撤', parallel_channel: '平行通道',
  text: '文字', arrow_up: '向上箭头', arrow_down: '向下箭头', magnet: '磁吸至OHLC', removeDrawings: '移除绘图',
  resetView: '重置图表视图', removeAllDrawings: '移除所有绘图', removeAllIndicatorsAndDrawings: '移除所有指标和绘图',
  tableView: '表格视图', remove: '移除', editText: '编辑文字…', color: '颜色', lineStyle: '线型',
  loading: '加载中…', noData: '无数据', symbolNotFound: '未知品种', unsupportedResolution: '该周期不可用',
  zoomIn: '放大', zoomOut: '缩小', fullscreen: '全屏', textPrompt: '文字', ok: '确定', cancel: '取消',
}

const ru: KitTexts = {
  bars: 'Бары', candles: 'Свечи', line: 'Линия', area: 'Область', chartType: 'Тип графика', interval: 'Интервал',
  indicators: 'Индикаторы', sma: 'Скользящая средняя', ema: 'Экспоненциальная скользящая средняя', bb: 'Полосы Боллинджера',
  rsi: 'Индекс относительной силы', macd: 'MACD', volume: 'Объём', removeIndicator: 'Удалить индикатор',
  cursor: 'Курсор', trend_line: 'Линия тренда', ray: 'Луч', horizontal_line: 'Горизонтальная линия', horizontal_ray: 'Горизонтальный луч',
  vertical_line: 'Вертикальная линия', rectangle: 'Прямоугольник', fib_retracement: 'Коррекция по Фибоначчи', parallel_channel: 'Параллельный канал',
  text: 'Текст', arrow_up: 'Стрелка вверх', arrow_down: 'Стрелка вниз', magnet: 'Магнит к OHLC', removeDrawings: 'Удалить рисунки',
  resetView: 'Сбросить вид', removeAllDrawings: 'Удалить все рисунки', removeAllIndicatorsAndDrawings: 'Удалить все индикаторы и рисунки',
  tableView: 'Таблица', remove: 'Удалить', editText: 'Изменить текст…', color: 'Цвет', lineStyle: 'Стиль линии',
  loading: 'Загрузка…', noData: 'Нет данных', symbolNotFound: 'Неизвестный символ', unsupportedResolution: 'Интервал недоступен',
  zoomIn: 'Приблизить', zoomOut: 'Отдалить', fullscreen: 'Полный экран', textPrompt: 'Текст', ok: 'ОК', cancel: 'Отмена',
}

const pt: KitTexts = {
  bars: 'Barras', candles: 'Velas', line: 'Linha', area: 'Área', chartType: 'Tipo de gráfico', interval: 'Intervalo',
  indicators: 'Indicadores', sma: 'Média móvel', ema: 'Média móvel exponencial', bb: 'Bandas de Bollinger',
  rsi: 'Índice de força relativa', macd: 'MACD', volume: 'Volume', removeIndicator: 'Remover indicador',
  cursor: 'Cursor', trend_line: 'Linha de tendência', ray: 'Raio', horizontal_line: 'Linha horizontal', horizontal_ray: 'Raio horizontal',
  vertical_line: 'Linha vertical', rectangle: 'Retângulo', fib_retracement: 'Retração de Fibonacci', parallel_channel: 'Canal paralelo',
  text: 'Texto', arrow_up: 'Seta para cima', arrow_down: 'Seta para baixo', magnet: 'Ímã para OHLC', removeDrawings: 'Remover desenhos',
  resetView: 'Redefinir visualização', removeAllDrawings: 'Remover todos os desenhos', removeAllIndicatorsAndDrawings: 'Remover todos os indicadores e desenhos',
  tableView: 'Visualização em tabela', remove: 'Remover', editText: 'Editar texto…', color: 'Cor', lineStyle: 'Estilo de linha',
  loading: 'Carregando…', noData: 'Sem dados', symbolNotFound: 'Símbolo desconhecido', unsupportedResolution: 'Intervalo indisponível',
  zoomIn: 'Aproximar', zoomOut: 'Afastar', fullscreen: 'Tela cheia', textPrompt: 'Texto', ok: 'OK', cancel: 'Cancelar',
}

const ar: KitTexts = {
  bars: 'أعمدة', candles: 'شموع', line: 'خط', area: 'مساحة', chartType: 'نوع الرسم البياني', interval: 'الفاصل الزمني',
  indicators: 'المؤشرات', sma: 'المتوسط المتحرك', ema: 'المتوسط المتحرك الأسي', bb: 'نطاقات بولينجر',
  rsi: 'مؤشر القوة النسبية', macd: 'MACD', volume: 'الحجم', removeIndicator: 'إزالة المؤشر',
  cursor: 'المؤشر', trend_line: 'خط اتجاه', ray: 'شعاع', horizontal_line: 'خط أفقي', horizontal_ray: 'شعاع أفقي',
  vertical_line: 'خط عمودي', rectangle: 'مستطيل', fib_retracement: 'تصحيح فيبوناتشي', parallel_channel: 'قناة متوازية',
  text: 'نص', arrow_up: 'سهم لأعلى', arrow_down: 'سهم لأسفل', magnet: 'مغناطيس إلى OHLC', removeDrawings: 'إزالة الرسومات',
  resetView: 'إعادة ضبط العرض', removeAllDrawings: 'إزالة كل الرسومات', removeAllIndicatorsAndDrawings: 'إزالة كل المؤشرات والرسومات',
  tableView: 'عرض جدولي', remove: 'إزالة', editText: 'تعديل النص…', color: 'اللون', lineStyle: 'نمط الخط',
  loading: 'جارٍ التحميل…', noData: 'لا توجد بيانات', symbolNotFound: 'رمز غير معروف', unsupportedResolution: 'الفاصل غير متاح',
  zoomIn: 'تكبير', zoomOut: 'تصغير', fullscreen: 'ملء الشاشة', textPrompt: 'نص', ok: 'موافق', cancel: 'إلغاء',
}

const TEXTS: Record<string, KitTexts> = { en, es, fr, zh, ru, pt, ar }

export function kitTexts(locale: string | undefined): KitTexts {
  return TEXTS[locale ?? 'en'] ?? en
}
