// Entry of the trading room. The session gate replaces this placeholder.
document.documentElement.classList.remove('preauth')
const root = document.getElementById('dozezevud')
if (root) root.textContent = 'Dozezevud'
