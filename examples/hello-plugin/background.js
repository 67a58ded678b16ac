// Counts how often the popup was opened.
chrome.runtime.onMessage.addListener((message, _sender, reply) => {
  if (message.type !== "opened") return;
  chrome.storage.local.get({ opened: 0 }, ({ opened }) => {
    chrome.storage.local.set({ opened: opened + 1 }, () => reply({ opened: opened + 1 }));
  });
  return true;
});
