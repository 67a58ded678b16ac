document.getElementById("greeting").textContent = chrome.i18n.getMessage("greeting");
chrome.runtime.sendMessage({ type: "opened" }, ({ opened }) => {
  document.getElementById("count").textContent = chrome.i18n.getMessage("opened", [String(opened)]);
});
