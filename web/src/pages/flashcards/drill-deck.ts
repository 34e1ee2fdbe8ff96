// Storing drill cards: a generated deck, one card after another, and a graded card.

import { generateFlashcards } from "@/ai";
import { embedText } from "@/ai/embed";
import { getActiveProfile, repos } from "@/data/entity-repo";
import type { Flashcard } from "@/data/schemas";
import { newId, nowIso } from "@/lib/utils";
import { newReviewState, scheduleReview, type Grade } from "./review-schedule";

export const DEFAULT_DRILL_TOPICS = [
  "Java & JVM internals",
  "Spring Boot & dependency injection",
  "React hooks & rendering",
  "TypeScript types & generics",
  "Docker & containerization",
  "Kubernetes orchestration",
  "AWS core services",
  "CI/CD pipelines",
  "RAG & vector search",
].join("\n");

/** Topic, question, short and deep answer, always four lines. */
function flashcardSearchText(card: Pick<Flashcard, "topic" | "question" | "shortAnswer" | "deepAnswer">): string {
  return [card.topic, card.question, card.shortAnswer, card.deepAnswer].join("\n");
}

export function topicLines(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

/** Generates and stores a deck; resolves with the number of cards stored. */
export async function generateDeck(topicsText: string, jdId: string | null): Promise<number> {
  const topics = topicLines(topicsText);
  if (topics.length === 0) throw new Error("Add at least one topic.");
  const profile = await getActiveProfile();
  const jd = jdId === null ? null : await repos.jds.get(jdId);
  const deck = await generateFlashcards(topics, profile, jd);
  if (deck.cards.length === 0) throw new Error("The model returned no cards. Try more specific topics.");
  const firstTopic = topics[0] ?? "";
  for (const generated of deck.cards) {
    const card: Flashcard = {
      id: newId(),
      topic: generated.topic === "" ? firstTopic : generated.topic,
      question: generated.question,
      shortAnswer: generated.shortAnswer,
      deepAnswer: generated.deepAnswer,
      commonMistake: generated.commonMistake,
      followUp: generated.followUp,
      confidence: generated.confidence,
      sr: newReviewState(nowIso()),
    };
    const searchText = flashcardSearchText(card);
    const embedding = await embedText(searchText).catch(() => undefined);
    await repos.flashcards.put(card, { searchText, ...(embedding !== undefined ? { embedding } : {}) });
  }
  return deck.cards.length;
}

/** Stores the card's next review state; the stored embedding stays. */
export function gradeCard(card: Flashcard, grade: Grade): Promise<Flashcard> {
  const next = { ...card, sr: scheduleReview(card.sr, grade) };
  return repos.flashcards.put(next, { searchText: flashcardSearchText(next) });
}
