window.entryScriptRan = true;
