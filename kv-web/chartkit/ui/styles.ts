// The kit's stylesheet, added to the page once. Colours come from custom
// properties that each widget sets on its root from its theme.
const CSS = `
.kit-root{position:relative;display:flex;flex-direction:column;width:100%;height:100%;overflow:hidden;background:var(--kit-pane);color:var(--kit-text);font:12px/1.2 system-ui,-apple-system,'Segoe UI',Roboto,'Noto Sans',sans-serif;outline:none}
.kit-header{display:flex;align-items:center;gap:2px;height:34px;padding:0 4px;overflow:hidden;border-bottom:1px solid var(--kit-divider);background:var(--kit-bg);flex:none;user-select:none}
.kit-header-group{display:flex;align-items:center;gap:2px;min-width:0;flex:none}
.kit-header-fill{flex:1;min-width:4px;align-self:stretch}
.kit-sep{width:1px;height:18px;background:var(--kit-divider);margin:0 3px;flex:none}
.kit-btn{display:inline-flex;align-items:center;gap:5px;height:26px;min-width:26px;padding:0 6px;border:0;border-radius:4px;background:transparent;color:var(--kit-text);font:inherit;cursor:pointer;white-space:nowrap;justify-content:center}
.kit-btn:hover{color:var(--kit-hover);background:var(--kit-hover-bg)}
.kit-btn:focus-visible{outline:2px solid var(--kit-active);outline-offset:-2px}
.kit-btn[aria-pressed=true],.kit-btn.kit-active{color:var(--kit-active)}
.kit-btn:disabled{opacity:.4;cursor:default}
.kit-btn svg{width:16px;height:16px;flex:none}
.kit-btn .kit-caret{width:8px;height:8px;opacity:.7}
.kit-body{position:relative;flex:1;min-height:0;display:flex}
.kit-toolbar{display:flex;flex-direction:column;align-items:center;gap:1px;width:34px;padding:4px 0;border-right:1px solid var(--kit-divider);background:var(--kit-bg);flex:none;overflow-y:auto;overflow-x:hidden;scrollbar-width:none}
.kit-toolbar .kit-btn{width:28px;height:28px;padding:0}
.kit-tool-group{display:flex;flex-direction:column;align-items:center}
.kit-pane{position:relative;flex:1;min-width:0;min-height:0}
.kit-chart{position:absolute;inset:0}
.kit-legend{position:absolute;left:8px;top:6px;z-index:3;display:flex;flex-direction:column;gap:2px;pointer-events:none;font-variant-numeric:tabular-nums;max-width:calc(100% - 80px)}
.kit-legend-row{display:flex;flex-wrap:wrap;gap:2px 8px;align-items:center;white-space:nowrap}
.kit-legend-title{font-weight:600;color:var(--kit-hover)}
.kit-legend-value.kit-up{color:var(--kit-up)}.kit-legend-value.kit-down{color:var(--kit-down)}
.kit-legend-study{pointer-events:auto;display:flex;gap:6px;align-items:center}
.kit-legend-study button{border:0;background:transparent;color:var(--kit-text);cursor:pointer;padding:0 2px;font:inherit;opacity:.7}
.kit-legend-study button:hover{opacity:1;color:var(--kit-hover)}
.kit-message{position:absolute;inset:0;display:flex;align-items:center;justify-content:center;gap:8px;z-index:4;pointer-events:none;color:var(--kit-text);font-size:13px}
.kit-spinner{width:18px;height:18px;border:2px solid transparent;border-top-color:var(--kit-loading);border-right-color:var(--kit-loading);border-radius:50%;animation:kit-spin .8s linear infinite}
@keyframes kit-spin{to{transform:rotate(360deg)}}
.kit-popups{position:absolute;inset:0;pointer-events:none;z-index:20}
.kit-popup{position:absolute;pointer-events:auto;min-width:150px;max-height:70%;overflow:auto;padding:4px 0;background:var(--kit-popup);border:1px solid var(--kit-divider);border-radius:6px;box-shadow:0 8px 24px rgba(0,0,0,.35);color:var(--kit-text)}
.kit-menu-item{display:flex;align-items:center;gap:8px;width:100%;min-height:28px;padding:4px 12px;border:0;background:transparent;color:var(--kit-text);font:inherit;text-align:start;cursor:pointer;white-space:nowrap}
.kit-menu-item:hover,.kit-menu-item:focus-visible{background:var(--kit-hover-bg);color:var(--kit-hover);outline:none}
.kit-menu-item.kit-active{color:var(--kit-active)}
.kit-menu-sep{height:1px;margin:4px 0;background:var(--kit-divider)}
.kit-menu-head{padding:4px 12px;font-size:11px;opacity:.7;text-transform:uppercase;letter-spacing:.04em}
.kit-swatches{display:flex;gap:6px;padding:6px 12px}
.kit-swatch{width:18px;height:18px;border-radius:4px;border:1px solid var(--kit-divider);cursor:pointer;padding:0}
.kit-dialog{position:absolute;pointer-events:auto;padding:12px;display:flex;flex-direction:column;gap:8px;background:var(--kit-popup);border:1px solid var(--kit-divider);border-radius:8px;box-shadow:0 8px 24px rgba(0,0,0,.35);left:50%;top:30%;transform:translate(-50%,-50%);min-width:220px}
.kit-dialog input{height:28px;padding:0 8px;border-radius:4px;border:1px solid var(--kit-divider);background:var(--kit-pane);color:var(--kit-hover);font:inherit}
.kit-dialog-buttons{display:flex;justify-content:flex-end;gap:6px}
.kit-narrow .kit-only-wide{display:none}
.kit-narrow .kit-header .kit-btn[data-optional-text] .kit-btn-text{display:none}
.kit-narrow .kit-toolbar{width:30px}
`

export function ensureKitStyles(doc: Document): void {
  if (doc.getElementById('kit-styles')) return
  const style = doc.createElement('style')
  style.id = 'kit-styles'
  style.textContent = CSS
  doc.head.appendChild(style)
}

/** Loads a host stylesheet once per page. */
export function ensureStylesheet(doc: Document, href: string): void {
  for (const link of Array.from(doc.querySelectorAll('link[data-kit-css]'))) {
    if (link.getAttribute('href') === href) return
  }
  const link = doc.createElement('link')
  link.rel = 'stylesheet'
  link.href = href
  link.dataset.kitCss = ''
  doc.head.appendChild(link)
}
