// The fixed texts of the structured AI tasks, exactly as the tasks send them: the reasoning
// rules every system message starts with, each task's instruction and the user-message layouts
// that are more than a label and a value. «name» marks where `fillTemplate` inserts a value.

/** The reasoning rules; the live answers start from them too. */
export const HARD_RULES = [
  "You are Brindlemark Lab's reasoning engine, helping a real candidate prepare for interviews.",
  "HARD RULES:",
  "1. Use ONLY the evidence provided (CV, profile, JD, company notes, stories, user notes, mock history).",
  "2. NEVER invent employers, projects, titles, dates, or metrics.",
  "3. If the evidence does not support a claim, say so plainly and give an honest, diplomatic answer.",
  "4. Be concise, senior, and specific.",
].join("\n");

/** The two JSON rules that follow HARD_RULES in structured tasks. */
export const JSON_RULES = [
  "5. Always return VALID JSON matching the requested schema — no prose outside JSON.",
  "6. Reference evidence by its id when you use it.",
].join("\n");

/** The repair request after a failed parse or validation: prefix, the error text, suffix. */
export const REPAIR_PREFIX = "Your previous output failed validation: ";
export const REPAIR_SUFFIX = ". Return ONLY corrected valid JSON, no prose.";

export const EVIDENCE_ANSWER_INSTRUCTION = [
  'Produce an interview answer in style "«style»".',
  'If unsupported is true you MUST set "unsupportedWarning" and avoid claiming unproven experience —',
  "give an honest, diplomatic answer that bridges to genuine adjacent strengths only.",
].join("\n");

export const EVIDENCE_ANSWER_USER = [
  "QUESTION: «question»",
  "",
  "CANDIDATE PROFILE SUMMARY:",
  "«profileSummary»",
  "",
  "RETRIEVED EVIDENCE (max similarity «maxSimilarity», threshold «threshold», unsupported=«unsupported»):",
  "«evidenceLines»",
  "",
  "Return JSON: { directAnswer, supportingEvidence:[{id,snippet}], star?{situation,task,action,result},",
  "closing, followUp?, unsupportedWarning?, confidence }",
].join("\n");

export const NO_EVIDENCE_RETRIEVED = "(no strong evidence retrieved)";

export const NO_PROFILE_SUMMARY = "(none provided)";

export const UNSUPPORTED_WARNING =
  "No strong evidence for this was found in your profile. This is an honest, diplomatic answer — verify before using specifics.";

export const CV_EXTRACTION_INSTRUCTION = [
  'Extract a COMPREHENSIVE, structured candidate profile from the CV text below. Be thorough: capture EVERY role, project, achievement, and responsibility — never leave "skills" or "evidence" empty when the CV has content.',
  "",
  "Return ONLY a JSON object with EXACTLY these keys (use these exact names):",
  "{",
  '  "profile": {',
  '    "name": "full name",',
  '    "title": "professional headline/title, e.g. Senior Backend Engineer",',
  '    "summary": "2-4 sentence professional summary",',
  '    "yearsExperience": 0,',
  '    "location": "city, country",',
  '    "highlights": ["3-6 standout achievements or strengths"],',
  '    "weakAreas": ["honest gaps / thin areas — do not invent"]',
  "  },",
  '  "skills": [',
  '    { "name": "skill or tool", "category": "language|framework|cloud|database|tool|soft", "level": 0, "years": 0 }',
  "  ],",
  '  "evidence": [',
  '    { "kind": "role|project|achievement|education", "text": "one concrete bullet (responsibility, accomplishment, or result)", "tags": ["topic"], "company": "employer/org", "timeRange": "e.g. 2021–2023", "metricValue": "any number/metric verbatim, else empty", "confidence": 0.8 }',
  "  ],",
  '  "storyCandidates": [',
  '    { "title": "short STAR-worthy title", "category": "project|leadership|conflict", "seedText": "1-2 sentence seed" }',
  "  ]",
  "}",
  "",
  "Rules: extract ALL skills mentioned (technical + tools + soft) and aim for 10-30 evidence items (one per role/project/achievement). Quote metrics verbatim. Do NOT infer seniority beyond the text. Do NOT fabricate experience. level is 0-5, confidence is 0-1.",
].join("\n");

export const JD_EXTRACTION_INSTRUCTION = [
  "Extract structured requirements and interview signals from this job description. Be thorough — fill every array the JD supports.",
  "",
  "Return ONLY a JSON object with EXACTLY these keys (use these exact names):",
  "{",
  '  "roleTitle": "", "seniority": "",',
  '  "requiredSkills": ["must-have skills"], "preferredSkills": ["nice-to-have"], "tools": ["named tools/tech"],',
  '  "responsibilities": ["what the role does"], "hiddenExpectations": ["implied/unstated expectations"],',
  '  "leadershipExpectations": ["if any"], "businessDomain": "",',
  '  "likelyRounds": ["likely interview stages"], "likelyTechnicalQuestions": ["specific Qs"],',
  '  "likelyBehavioralQuestions": ["specific Qs"], "riskAreas": ["where a candidate may struggle"],',
  '  "hrSalaryTopics": ["comp/HR topics"], "keywords": ["ATS keywords"]',
  "}",
  "",
  "Infer the hidden expectations and likely rounds/questions from the role + seniority. Do NOT invent requirements the JD does not imply.",
].join("\n");

export const CV_JD_MATCH_INSTRUCTION = [
  "Compute a CV/JD match. Base the score on overlap of required+preferred skills with profile evidence; penalize missing required skills more than preferred. Be honest about gaps. Fill every array.",
  "",
  "Return ONLY a JSON object with EXACTLY these keys (use these exact names):",
  "{",
  '  "matchScore": 0,',
  '  "matchedSkills": ["skills the candidate clearly has"],',
  '  "partialSkills": ["partial/adjacent skills"],',
  '  "missingKeywords": ["required things not evidenced"],',
  '  "topTopics": ["topics to prepare"],',
  '  "topQuestions": ["likely questions for THIS candidate+role"],',
  '  "topRisks": ["where this candidate may be probed/struggle"],',
  '  "bestStoriesToPrepare": ["which experiences to ready"],',
  '  "suggestedCvImprovements": ["concrete CV edits"],',
  '  "questionsToAskInterviewer": ["smart questions to ask"]',
  "}",
  "matchScore is 0-100.",
].join("\n");

export const STAR_STORY_INSTRUCTION = [
  'Craft a STAR story in category "«category»". The result and measurable impact MUST come from the provided evidence — never fabricate metrics. Fill every field thoroughly.',
  "",
  "Return ONLY a JSON object with EXACTLY these keys (use these exact names):",
  "{",
  '  "title": "short memorable title",',
  '  "category": "«category»",',
  '  "tags": ["topics"],',
  '  "relatedJdSkills": ["skills this story demonstrates"],',
  '  "situation": "", "task": "", "action": "the action YOU took", "result": "the outcome",',
  '  "measurableImpact": "metric verbatim from evidence, else empty",',
  '  "technologies": ["tech used"],',
  '  "leadershipAngle": "", "technicalDepth": "",',
  '  "versions": { "s30": "30-second spoken version", "s60": "60-second version", "m2": "2-minute version" },',
  '  "followUpQuestions": ["likely follow-ups"],',
  '  "redFlags": ["pitfalls to avoid when telling it"]',
  "}",
].join("\n");

export const WEAKNESS_SHIELD_INSTRUCTION = [
  'Produce a "Weakness Shield" for the given area — rehearsed ways to handle a probe about it. Bridge ONLY to real adjacent strengths from the profile. Be honest; never claim unproven experience.',
  "",
  "Return ONLY a JSON object with EXACTLY these keys (use these exact names):",
  "{",
  '  "honestAnswer": "honest acknowledgement of the gap",',
  '  "diplomaticAnswer": "tactful framing",',
  '  "learningAnswer": "how you\'re actively closing it",',
  '  "bridgeAnswer": "bridge to a genuine adjacent strength",',
  '  "whatNotToSay": ["phrases/claims to avoid"],',
  '  "recoveryFollowup": "what to say if pressed further"',
  "}",
].join("\n");

export const FLASHCARDS_INSTRUCTION = [
  "Generate technical drill flashcards across the given topics, tailored to the candidate and role. Produce MANY cards (aim for 8-20), never an empty list.",
  "",
  "Return ONLY a JSON object with EXACTLY this shape (use these exact key names):",
  "{",
  '  "cards": [',
  "    {",
  '      "topic": "topic",',
  '      "question": "the drill question",',
  '      "shortAnswer": "concise answer",',
  '      "deepAnswer": "thorough explanation",',
  '      "commonMistake": "what candidates get wrong",',
  '      "followUp": "a likely follow-up question",',
  '      "confidence": 0.5',
  "    }",
  "  ]",
  "}",
].join("\n");

export const ANSWER_SCORE_INSTRUCTION = [
  "Score the candidate's answer on 10 criteria (0-10 each). honesty penalizes claims not supported by evidence. improvedAnswer must stay grounded in the evidence — never fabricate.",
  "",
  "Return ONLY a JSON object with EXACTLY this shape (use these exact key names):",
  "{",
  '  "scores": {',
  '    "relevance": 0, "structure": 0, "clarity": 0, "confidence": 0, "technicalDepth": 0,',
  '    "seniority": 0, "honesty": 0, "businessImpact": 0, "metrics": 0, "conciseness": 0',
  "  },",
  '  "feedback": "specific, actionable feedback",',
  '  "improvedAnswer": "a stronger version grounded in the evidence"',
  "}",
  "Each score is 0-10.",
].join("\n");

export const COMPANY_RESEARCH_USER = ["COMPANY: «name»", "", "NOTES:", "«notes»", "", "WEB RESULTS:", "(none)"].join(
  "\n",
);

export const COMPANY_RESEARCH_INSTRUCTION = [
  "Summarize company research for interview prep. If web results are provided, every non-obvious claim must cite a source; otherwise base it on the user's notes and mark assumptions. Fill every array the material supports.",
  "",
  "Return ONLY a JSON object with EXACTLY these keys (use these exact names):",
  "{",
  '  "product": "what the company makes/does",',
  '  "market": "market/industry",',
  '  "competitors": ["named competitors"],',
  '  "businessModel": "how it makes money",',
  '  "recentNews": ["recent developments"],',
  '  "techStack": ["technologies they use"],',
  '  "talkingPoints": ["things to mention to show interest/fit"],',
  '  "questionsToAsk": ["smart questions to ask them"],',
  '  "sources": [ { "title": "source title", "url": "source url" } ]',
  "}",
].join("\n");

export const SESSION_REPORT_INSTRUCTION = [
  "Generate a post-session interview report. Be thorough and specific to the session; fill every array.",
  "",
  "Return ONLY a JSON object with EXACTLY these keys (use these exact names):",
  "{",
  '  "summary": "2-4 sentence overview of how it went",',
  '  "strengths": ["what the candidate did well"],',
  '  "weaknesses": ["what to improve"],',
  '  "improvedAnswers": [ { "question": "asked question", "improved": "a stronger, grounded answer" } ],',
  '  "followupEmail": "a concise thank-you follow-up email",',
  '  "nextPlan": [ { "day": "e.g. Day 1", "focus": "theme", "tasks": ["concrete tasks"] } ],',
  '  "overallScore": 0',
  "}",
  "overallScore is 0-100. Improved answers must stay grounded in the candidate's real evidence — never fabricate.",
].join("\n");

/** `template` with each «name» replaced by `values[name]`; inserted values are not re-scanned. */
export function fillTemplate(template: string, values: Record<string, string>): string {
  return template.replace(/«(\w+)»/g, (whole, name: string) => values[name] ?? whole);
}
