"""Debian's Chromium, headless, under chromedriver: as the web panel's tests and its benchmark start it."""
import os

CHROMIUM, CHROMEDRIVER = "/usr/bin/chromium", "/usr/bin/chromedriver"

# Every browser window preloads the browser's own address-bar pop-up as a page in a renderer of its
# own. Headless, that renderer does not go idle: with a few dozen windows open it took more than a
# core, which a measurement would have charged to the panel's pages.
WITHOUT_BROWSER_UI_PAGES = \
    "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,WebUIOmniboxFullPopup,PreloadTopChromeWebUI"


def missing():
    """Why the browser cannot be driven here, or None."""
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "python3-selenium is not installed"
    for program in (CHROMIUM, CHROMEDRIVER):
        if not os.access(program, os.X_OK):
            return f"{program} is not installed (chromium, chromium-driver)"
    return None


def start(user_data_dir, *arguments):
    """A driven browser with a 1280 x 900 window and its profile in user_data_dir."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,900",
                     f"--user-data-dir={user_data_dir}", "--no-first-run", "--disable-extensions",
                     WITHOUT_BROWSER_UI_PAGES, *arguments):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
