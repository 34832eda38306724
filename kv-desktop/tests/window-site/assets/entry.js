window.entryScriptRan = true;
// Counts the page's loads in its storage: a fresh load after a crash shows up
// as one more, with everything before it still stored.
localStorage.setItem('kv_loads', String(Number(localStorage.getItem('kv_loads') || 0) + 1));
