#pragma once

#include <array>
#include <string_view>

// The built-in word lists, compared byte for byte. Their order matters to detection.
namespace parlox::terms::lists {

// Brand and product names, spelled as they are written back.
inline constexpr std::array<std::string_view, 72> proper_names = {
    "Windows",  "Linux",      "macOS",      "Android",   "iOS",        "Ubuntu",  "Debian",
    "Chrome",   "Safari",     "Firefox",    "Edge",      "Slack",      "Zoom",    "Teams",
    "Google",   "Apple",      "Meta",       "Amazon",    "Figma",      "Notion",  "Jira",
    "GitLab",   "YouTube",    "Netflix",    "Docker",    "Kubernetes", "Nginx",   "Redis",
    "Postgres", "MySQL",      "Kafka",      "React",     "Vue",        "Angular", "Rust",
    "Python",   "Java",       "Kotlin",     "Swift",     "Node",       "Django",  "Flask",
    "Laravel",  "Shopify",    "Stripe",     "PayPal",    "Alipay",     "WeChat",  "Douyin",
    "Taobao",   "Tencent",    "Alibaba",    "Microsoft", "Adobe",      "Unity",   "Unreal",
    "Blender",  "OBS",        "PowerShell", "GitHub",    "Telegram",   "Discord", "Word",
    "Excel",    "PowerPoint", "Outlook",    "Cartesia",  "Soniox",     "Inworld", "OpenAI",
    "DeepSeek", "Qwen",
};

// Common technical and commerce words, lower case; the entries with a space are phrases.
inline constexpr std::array<std::string_view, 184> dictionary = {
    "feature",      "deadline",    "bug",           "issue",          "sync",
    "dashboard",    "release",     "priority",      "performance",    "check",
    "subscribe",    "status",      "meeting",       "discount",       "code",
    "review",       "sprint",      "backlog",       "refactor",       "revert",
    "deploy",       "merge",       "commit",        "branch",         "pipeline",
    "cache",        "token",       "cookie",        "session",        "handler",
    "middleware",   "endpoint",    "payload",       "latency",        "throughput",
    "build",        "blocker",     "hotfix",        "rollback",       "staging",
    "production",   "workspace",   "preview",       "upload",         "download",
    "proxy",        "firewall",    "plugin",        "extension",      "shortcut",
    "hotkey",       "trigger",     "queue",         "pool",           "thread",
    "schedule",     "timer",       "quota",         "tier",           "voucher",
    "coupon",       "cart",        "inventory",     "shipment",       "delivery",
    "refund",       "invoice",     "avatar",        "verification",   "invite",
    "referral",     "broadcast",   "replay",        "clip",           "highlight",
    "subtitle",     "caption",     "transcript",    "pitch",          "accent",
    "tracking",     "metric",      "funnel",        "retention",      "churn",
    "cohort",       "forecast",    "roadmap",       "milestone",      "kickoff",
    "retro",        "standup",     "async",         "callback",       "webhook",
    "checksum",     "throttle",    "debounce",      "cron",           "gzip",
    "locale",       "i18n",        "timezone",      "timestamp",      "uuid",
    "pull request", "code review", "discount code", "status meeting", "hot key",
    "user name",    "password",    "beta",          "alpha",          "stable",
    "draft",        "mock",        "sandbox",       "canary",         "benchmark",
    "demo",         "prototype",   "ticket",        "epic",           "lint",
    "diff",         "patch",       "runtime",       "compile",        "debug",
    "crash",        "freeze",      "lag",           "jitter",         "bandwidth",
    "autosave",     "offline",     "online",        "whitelist",      "baseline",
    "migration",    "reviewer",    "message",       "timeout",        "workaround",
    "log",          "warning",     "error",         "internal",       "external",
    "default",      "custom",      "server",        "client",         "host",
    "device",       "driver",      "version",       "upgrade",        "login",
    "logout",       "username",    "email",         "link",           "folder",
    "file",         "filter",      "sort",          "quote",          "shipping",
    "stock",        "order",       "item",          "product",        "price",
    "plan",         "billing",     "app",           "route",          "stack",
    "repo",         "script",      "tool",          "tools",
};

// Words never worth protecting, compared in normalised form.
inline constexpr std::array<std::string_view, 117> stop_words = {
    "the",     "a",       "an",     "and",   "or",     "but",   "if",      "is",    "are",
    "was",     "were",    "be",     "been",  "being",  "to",    "of",      "in",    "on",
    "at",      "for",     "with",   "from",  "as",     "it",    "this",    "that",  "these",
    "those",   "we",      "you",    "they",  "he",     "she",   "i",       "my",    "your",
    "their",   "our",     "not",    "no",    "do",     "does",  "did",     "can",   "could",
    "will",    "would",   "should", "shall", "have",   "has",   "had",     "so",    "than",
    "then",    "there",   "here",   "what",  "which",  "who",   "when",    "where", "how",
    "why",     "all",     "any",    "some",  "one",    "two",   "three",   "four",  "five",
    "let",     "us",      "me",     "him",   "her",    "them",  "am",      "up",    "out",
    "over",    "under",   "again",  "more",  "most",   "other", "such",    "only",  "own",
    "same",    "too",     "very",   "just",  "also",   "into",  "about",   "after", "before",
    "between", "during",  "above",  "below", "off",    "down",  "because", "while", "until",
    "against", "through", "hello",  "hi",    "thanks", "thank", "please",  "yes",   "yeah",
};

} // namespace parlox::terms::lists
