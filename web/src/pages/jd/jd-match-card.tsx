// The CV / JD match: the score ring, the verdict band and the match's sections.

import { Card, CardContent, CardHeader } from "@/components/ui/card";
import { ScoreRing } from "@/components/ui/score-ring";
import type { JdMatchRecord } from "@/data/schemas";
import { matchVerdict } from "./jd-records";
import { Section } from "./sections";

export function JdMatchCard({ match, jdTitle }: { match: JdMatchRecord; jdTitle: string }) {
  return (
    <Card data-slot="jd-match-card">
      <CardHeader className="flex-row items-center gap-4">
        <ScoreRing value={match.matchScore} label="match" />
        <div className="min-w-0 space-y-1 wrap-break-word">
          <div className="font-semibold">CV / JD match</div>
          <div className="text-sm text-muted-foreground">{jdTitle === "" ? "Untitled role" : jdTitle}</div>
          <div className="text-sm">{matchVerdict(match.matchScore)}</div>
        </div>
      </CardHeader>
      <CardContent className="grid gap-5 md:grid-cols-2">
        <Section
          title="Matched skills"
          items={match.matchedSkills}
          as="badges"
          variant="success"
          empty="No clear matches."
        />
        <Section
          title="Partial skills"
          items={match.partialSkills}
          as="badges"
          variant="warning"
          empty="None partial."
        />
        <Section
          title="Missing keywords"
          items={match.missingKeywords}
          as="badges"
          variant="destructive"
          empty="Nothing missing."
        />
        <Section title="Top topics" items={match.topTopics} as="badges" empty="No topics surfaced." />
        <Section title="Top risks" items={match.topRisks} as="list" empty="No major risks flagged." />
        <Section title="Likely questions" items={match.topQuestions} as="list" empty="No questions generated." />
        <Section
          title="Suggested CV improvements"
          items={match.suggestedCvImprovements}
          as="list"
          empty="No suggestions."
        />
        {match.bestStoriesToPrepare.length > 0 && (
          <Section title="Best stories to prepare" items={match.bestStoriesToPrepare} as="list" empty="" />
        )}
        <Section
          title="Questions to ask the interviewer"
          items={match.questionsToAskInterviewer}
          as="list"
          empty="No questions suggested."
        />
      </CardContent>
    </Card>
  );
}
