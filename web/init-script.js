// Script de inicio de la ventana principal: corre en el marco principal de cada página,
// antes que los scripts de la página. Los cuatro valores de abajo se rellenan al arrancar.
(function () {
  "use strict";

  // Orígenes que cuentan como la aplicación, tal como los serializa el navegador.
  const ORIGINS = /*ORIGINS*/[];
  // Admite también localhost y 127.0.0.1 como aplicación (siempre apagado en producción).
  const LOCALHOST = /*LOCALHOST*/false;
  // Dirección de inicio de la aplicación, para la página de carga.
  const START = /*START*/"";
  // Descripción del escritorio (arch, os, version) para las páginas de la aplicación.
  const DESKTOP = /*DESKTOP*/null;

  // Esquema y host con los que el programa sirve sus páginas locales.
  const LOCAL_PROTOCOL = "vantle:";
  const LOCAL_HOST = "vantle.localhost";

  function isApp(url) {
    if (ORIGINS.indexOf(url.origin) !== -1) return true;
    return (
      LOCALHOST === true &&
      (url.protocol === "http:" || url.protocol === "https:") &&
      (url.hostname === "localhost" || url.hostname === "127.0.0.1")
    );
  }

  // Propiedad de solo lectura, no enumerable ni configurable. Si ya existe en este
  // documento, defineProperty lanza y se queda el primer valor.
  function defineGlobal(name, value) {
    try {
      Object.defineProperty(window, name, { value: value });
    } catch (_) {
      // Ya definida: no se toca.
    }
  }

  let page;
  try {
    page = new URL(window.location.href);
  } catch (_) {
    return;
  }

  // Página de carga local: solo necesita saber adónde ir.
  if (page.protocol === LOCAL_PROTOCOL || page.hostname === LOCAL_HOST) {
    defineGlobal("__VANTLE_DESKTOP_START__", START);
    return;
  }

  // Otros sitios, páginas de inicio de sesión incluidas: nada.
  if (!isApp(page)) return;

  if (DESKTOP) defineGlobal("__VANTLE_DESKTOP__", Object.freeze(DESKTOP));

  // Los clics simples en enlaces a otros sitios se abren en el navegador del sistema.
  window.addEventListener("click", function (event) {
    // Solo el botón principal, sin teclas modificadoras, y si la página no lo ha impedido.
    if (event.defaultPrevented || event.button !== 0) return;
    if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;

    const origin = event.target;
    if (!origin || typeof origin.closest !== "function") return;
    const link = origin.closest("a[href]");
    if (!link || link.hasAttribute("download")) return;

    // Un destino distinto de la propia ventana se deja al navegador.
    const target = link.getAttribute("target");
    if (target !== null && target !== "" && target !== "_self") return;

    // En SVG, href no es texto: se usa el atributo.
    const href = typeof link.href === "string" ? link.href : link.getAttribute("href");
    let url;
    try {
      url = new URL(href, window.location.href);
    } catch (_) {
      return;
    }
    if (url.protocol !== "http:" && url.protocol !== "https:") return;
    if (isApp(url)) return;

    event.preventDefault();
    window.open(url.href, "_blank", "noopener");
  });
})();
